CREATE TABLE [download_refusal] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [profile_id] integer NOT NULL CONSTRAINT [fk_profile_download_refusal] REFERENCES [profile]([id]) ON DELETE CASCADE,
 [uuid] [VARCHAR(30)] NOT NULL,
 [reason] integer NOT NULL,
 [runs] integer NOT NULL DEFAULT 1,
 [size] integer NOT NULL DEFAULT 0,
 [description] TEXT,
 [told] BOOLEAN NOT NULL DEFAULT 0,
 [refused_date] DATETIME,
 CONSTRAINT [u_profile_id_uuid] UNIQUE ([profile_id], [uuid])
 )
/**/
INSERT OR IGNORE INTO [download_refusal] ([profile_id], [uuid], [reason], [runs], [told])
 SELECT [profile_id], [uuid], 9, 1, 1 FROM [uuid]
 WHERE [email_id] IS NULL AND [download_date] IS NULL AND [decrypt_failed] = 0 AND ([mime_file] IS NULL OR TRIM([mime_file]) = '')
/**/
DELETE FROM [uuid]
 WHERE [email_id] IS NULL AND [download_date] IS NULL AND [decrypt_failed] = 0 AND ([mime_file] IS NULL OR TRIM([mime_file]) = '')
