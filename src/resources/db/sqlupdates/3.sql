CREATE TABLE [kept_address_book] AS SELECT * FROM [address_book]
/**/
CREATE TABLE [kept_contact] AS SELECT * FROM [contact]
/**/
DELETE FROM [contact]
/**/
DROP TABLE [address_book]
/**/
CREATE TABLE [address_book] (
 [id] integer NOT NULL PRIMARY KEY AUTOINCREMENT,
 [name] varchar(100) NOT NULL,
 [is_collected] BOOLEAN DEFAULT false,
 CONSTRAINT [u_name] UNIQUE ([name])
 )
/**/
INSERT INTO [address_book] (name, is_collected) VALUES ('Collected Addresses', 'true')
/**/
INSERT INTO [address_book] (name) VALUES ('Personal Address Book')
/**/
INSERT OR IGNORE INTO [address_book] (id, name, is_collected)
 SELECT id, name, is_collected FROM [kept_address_book] WHERE id > 2
/**/
INSERT INTO [contact] SELECT * FROM [kept_contact]
 WHERE address_book_id IS NULL OR address_book_id IN (SELECT id FROM [address_book])
/**/
DROP TABLE [kept_contact]
/**/
DROP TABLE [kept_address_book]
