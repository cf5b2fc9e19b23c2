ALTER TABLE [contact] RENAME TO [old_contact]
/**/
CREATE TABLE [contact] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [address_book_id] integer CONSTRAINT [fk_address_book_contact] REFERENCES [address_book]([id]) ON DELETE CASCADE,
 [first_name] varchar(100),
 [middle_name] varchar(100),
 [last_name] varchar(100),
 [company] varchar(100),
 [job_title] varchar(100),
 [email_home] varchar(50) NOT NULL,
 [email_work] varchar(50),
 [email_other] varchar(50),
 [display_as] varchar(100),
 [phone_number_work] varchar(20),
 [phone_number_mobile] varchar(20),
 [phone_number_home] varchar(20),
 [phone_number_other] varchar(20),
 [fax] varchar(20),
 [pager] varchar(20),
 [address] varchar(255),
 [notes] TEXT,
 CONSTRAINT [u_address_book_id_email_home] UNIQUE ([address_book_id], [email_home])
 )
/**/
INSERT INTO [contact] (id, address_book_id, first_name, last_name, company, job_title, display_as,
 phone_number_mobile, phone_number_home, phone_number_other, address, notes,
 email_home, email_work, email_other, phone_number_work)
 SELECT id, address_book_id, first_name, last_name, company, job_title, display_as,
 phone_number_mobile, phone_number_home, phone_number_other, address, notes,
 email1, email2, email3, phone_number_business FROM [old_contact]
/**/
DROP TABLE [old_contact]
