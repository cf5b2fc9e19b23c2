ALTER TABLE [uuid] ADD COLUMN [download_date] DATETIME
/**/
ALTER TABLE [uuid] ADD COLUMN [deleted_from_server] BOOLEAN NOT NULL DEFAULT 0
/**/
CREATE TABLE [other_settings] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [profile_id] integer NOT NULL CONSTRAINT [fk_profile_other_settings] REFERENCES [profile]([id]) ON DELETE CASCADE,
 [delete_after] BOOLEAN NOT NULL DEFAULT 0,
 [delete_after_days] integer NOT NULL DEFAULT 14,
 [delete_trashed] BOOLEAN NOT NULL DEFAULT 0,
 CONSTRAINT [u_profile_id] UNIQUE ([profile_id])
 )
