CREATE TABLE [app_settings] (
 [check_inbox_time] integer NOT NULL DEFAULT 300,
 [check_outbox_time] integer NOT NULL DEFAULT 300
 )
/**/
INSERT INTO [app_settings] (check_inbox_time, check_outbox_time) VALUES (300, 300)
