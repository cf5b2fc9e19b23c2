CREATE TABLE [contact_groups] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [address_book_id] integer CONSTRAINT [fk_address_book_contact_group] REFERENCES [address_book]([id]) ON DELETE CASCADE,
 [group_name] varchar(100) NOT NULL,
 [contact_ids] varchar(1000)
 )
