ALTER TABLE [email] ADD COLUMN [hdr_message_id] TEXT
/**/
ALTER TABLE [email] ADD COLUMN [hdr_in_reply_to] TEXT
/**/
ALTER TABLE [email] ADD COLUMN [hdr_references] TEXT
