ALTER TABLE [custom_folder] ADD COLUMN [email_filter] varchar(200)
