ALTER TABLE [contact] RENAME TO [old_contact]
/**/
CREATE TABLE [contact] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [address_book_id] integer CONSTRAINT [fk_address_book_contact] REFERENCES [address_book]([id]) ON DELETE CASCADE,
 [first_name] varchar(100),
 [last_name] varchar(100),
 [company] varchar(100),
 [job_title] varchar(100),
 [email1] varchar(50) NOT NULL,
 [email2] varchar(50),
 [email3] varchar(50),
 [display_as] varchar(100),
 [phone_number_business] varchar(20),
 [phone_number_mobile] varchar(20),
 [phone_number_home] varchar(20),
 [phone_number_other] varchar(20),
 [address] varchar(255),
 [notes] TEXT,
 CONSTRAINT [u_address_book_id_email1] UNIQUE ([address_book_id], [email1])
 )
/**/
INSERT INTO [contact] (address_book_id, first_name, company, job_title, email1, email2, email3, display_as,
 phone_number_business, phone_number_mobile, phone_number_home, phone_number_other, address, notes)
 SELECT address_book_id, full_name, company, job_title, email1, email2, email3, display_as,
 phone_number_business, phone_number_mobile, phone_number_home, phone_number_other, address, notes
 FROM [old_contact]
/**/
DROP TABLE [old_contact]
