ALTER TABLE [spam_address] ADD COLUMN [email_original] varchar(50)
