CREATE TABLE [profile] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [profile_name] [VARCHAR(100)] NOT NULL,
 [first_name] [VARCHAR(50)],
 [last_name] [VARCHAR(50)],
 [email] [VARCHAR(100)] NOT NULL,
 [is_norvane_mail] BOOLEAN NOT NULL DEFAULT false,
 [is_active_profile] BOOLEAN NOT NULL DEFAULT true,
 CONSTRAINT [u_email] UNIQUE ([email])
 )
/**/
CREATE TABLE [custom_folder] (
 [id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
 [profile_id] integer NOT NULL CONSTRAINT [fk_profile_custom_folder] REFERENCES [profile]([id]) ON DELETE CASCADE,
 [name] [VARCHAR(100)] NOT NULL
 )
/**/
CREATE TABLE [email] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [profile_id] integer NOT NULL CONSTRAINT [fk_profile_email] REFERENCES [profile]([id]) ON DELETE CASCADE,
 [custom_folder_id] integer CONSTRAINT [fk_custom_folder_email] REFERENCES [custom_folder]([id]),
 [from_address] [varchar(100)],
 [subject] [varchar(100)],
 [email_text] TEXT,
 [email_html] TEXT,
 [sending_date] DATETIME,
 [received_date] DATETIME,
 [is_read] BOOLEAN NOT NULL DEFAULT false,
 [is_deleted] BOOLEAN NOT NULL DEFAULT false,
 [is_marked] BOOLEAN NOT NULL DEFAULT false,
 [is_spam] BOOLEAN NOT NULL DEFAULT false,
 [is_locked] BOOLEAN NOT NULL DEFAULT false,
 [type] integer NOT NULL
 )
/**/
CREATE TABLE [contact] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [name] varchar(100),
 [email] varchar(100) NOT NULL
 )
/**/
CREATE TABLE [recipient] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [email_id] integer NOT NULL CONSTRAINT [fk_email_recipient] REFERENCES [email]([id]) ON DELETE CASCADE,
 [contact_id] integer CONSTRAINT [fk_contact_recipient] REFERENCES [contact]([id]) ON DELETE CASCADE
 )
/**/
CREATE TABLE [uuid] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [profile_id] integer NOT NULL CONSTRAINT [fk_profile_uuid] REFERENCES [profile]([id]) ON DELETE CASCADE,
 [email_id] integer CONSTRAINT [fk_email_uuid] REFERENCES [email]([id]) ON DELETE SET NULL,
 [uuid] [VARCHAR(30)] NOT NULL
 )
/**/
CREATE TABLE [address] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [email_id] integer NOT NULL CONSTRAINT [fk_email_address] REFERENCES [email]([id]) ON DELETE CASCADE,
 [address] [varchar(100)] NOT NULL,
 [alias] [varchar(100)],
 [type] integer NOT NULL
 )
/**/
CREATE TABLE [attachment] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [email_id] integer NOT NULL CONSTRAINT [fk_email_attachment] REFERENCES [email]([id]) ON DELETE CASCADE,
 [relative_file_path] [varchar(255)] NOT NULL,
 [name] [VARCHAR(1000)],
 [is_fetched] BOOLEAN NOT NULL DEFAULT 0,
 [type] integer NOT NULL
 )
/**/
CREATE TABLE [connection_settings] (
 [id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
 [profile_id] integer NOT NULL CONSTRAINT [fk_profile_connection_settings] REFERENCES [profile]([id]) ON DELETE CASCADE,
 [protocol] INTEGER NOT NULL,
 [direction] INTEGER NOT NULL,
 [host] [varchar(50)] NOT NULL,
 [port] integer NOT NULL,
 [username] [VARCHAR(100)] NOT NULL,
 [password] [VARCHAR(50)] NOT NULL,
 [connection_type] integer NOT NULL,
 CONSTRAINT [u_profile_id_direction] UNIQUE ([profile_id], [direction])
 )
