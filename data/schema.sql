-- The Vordane database: eight reference tables, the named parameters and the register.
-- No column declares a collation of the program's own: the queries that sort ask for the
-- order a Russian reader expects (COLLATE RUSSIAN), so that the engine's stock shell can
-- still maintain the file (VACUUM, sqlcipher_export(), a new index).

CREATE TABLE [r$region]       (code TEXT, name TEXT);
CREATE TABLE [r$category]     (code TEXT, name TEXT);
CREATE TABLE [r$right_type]   (code TEXT, name TEXT);
CREATE TABLE [r$abbreviation] (code TEXT, name TEXT);
CREATE TABLE [r$manager]      (code TEXT, name TEXT);
CREATE TABLE [r$section]      (code TEXT, name TEXT);
CREATE TABLE [r$target]       (code TEXT, name TEXT);
CREATE TABLE [r$type]         (code TEXT, name TEXT);

CREATE TABLE [parameters] (
    name  TEXT,
    value TEXT
);

CREATE TABLE [item] (
    item_id                    INTEGER PRIMARY KEY AUTOINCREMENT,
    region                     TEXT,
    formation                  TEXT,
    reference                  TEXT,
    ul_fullname                TEXT,
    inn                        TEXT,
    kpp                        TEXT,
    ogrn                       TEXT,
    okopf                      TEXT,
    okved                      TEXT,
    okpo                       TEXT,
    okato                      TEXT,
    cadastral_number           TEXT,
    cadastral_number_old_style TEXT,
    category                   TEXT,
    use                        TEXT,
    right_type                 TEXT,
    right_part                 REAL,
    document_name              TEXT,
    document_date              DATE,  -- ISO text YYYY-MM-DD
    document_number            TEXT,
    square                     REAL,
    cost_specific              REAL,
    realty                     TEXT,
    tax_rate                   REAL,
    code_budget_recipient      TEXT,
    status_id                  INTEGER,
    -- Moves on with every save: a save or delete of a version other than the one read is refused.
    row_version                INTEGER NOT NULL DEFAULT 1,
    -- The key of the save that wrote the row last, chosen by the program: a save cut off
    -- with the server is looked for by it before it is repeated. In no output.
    save_key                   TEXT
);

-- The outputs wait while any plot is incomplete; this answers that without reading the register.
CREATE INDEX [item_status] ON [item] (status_id);

-- Which plots changed, in order: a reader that keeps the register in memory (the register
-- window) brings it up to date from here instead of reading every row again. Only the
-- latest thousand changes are kept; a reader further behind reads the whole register.
CREATE TABLE [item_change] (
    seq     INTEGER PRIMARY KEY AUTOINCREMENT,
    item_id INTEGER NOT NULL
);
CREATE TRIGGER [item_inserted] AFTER INSERT ON [item] BEGIN
    INSERT INTO [item_change] (item_id) VALUES (new.item_id);
    DELETE FROM [item_change] WHERE seq <= (SELECT max(seq) FROM [item_change]) - 1000;
END;
CREATE TRIGGER [item_updated] AFTER UPDATE ON [item] BEGIN
    INSERT INTO [item_change] (item_id) VALUES (old.item_id);
    INSERT INTO [item_change] (item_id) SELECT new.item_id WHERE new.item_id <> old.item_id;
    DELETE FROM [item_change] WHERE seq <= (SELECT max(seq) FROM [item_change]) - 1000;
END;
CREATE TRIGGER [item_deleted] AFTER DELETE ON [item] BEGIN
    INSERT INTO [item_change] (item_id) VALUES (old.item_id);
    DELETE FROM [item_change] WHERE seq <= (SELECT max(seq) FROM [item_change]) - 1000;
END;
