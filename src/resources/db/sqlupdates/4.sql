CREATE TABLE [public_key] (
 [id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
 [email_id] INTEGER CONSTRAINT [fk_email_public_key] REFERENCES [email]([id]) ON DELETE CASCADE,
 [key_pem] [VARCHAR(1000)]
 )
