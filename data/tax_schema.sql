-- The tax year's data beside the register: what each plot holds for the tax as the Tax Code
-- counts it (chapter 31), the plots' cadastral values from ЕГРН, and the municipalities.
-- The register's own tables stay as they are, so that its outputs and older readers do not
-- change. Every statement may run again: an older file gets these tables at its first opening.

-- One row per plot that has any of these fields; a plot without a row has them all empty.
CREATE TABLE IF NOT EXISTS [item_tax] (
    item_id        INTEGER PRIMARY KEY,
    oktmo          TEXT,
    kpp_decl       TEXT,
    share_fraction TEXT,  -- as ЕГРН writes it: "1/3"
    right_from     DATE,  -- ISO text YYYY-MM-DD
    right_to       DATE,
    benefit_kind   TEXT,  -- exemption, rate, base_part, sum_percent
    benefit_value  TEXT,
    benefit_ground TEXT,
    benefit_from   DATE,
    benefit_to     DATE
);

-- Every value a plot ever had: the base of a year is the one that applies on its 1 January.
-- The value is a decimal text in roubles, so that no kopeck is lost to a binary number.
CREATE TABLE IF NOT EXISTS [cadastral_value] (
    value_id     INTEGER PRIMARY KEY AUTOINCREMENT,
    item_id      INTEGER NOT NULL,
    value        TEXT NOT NULL,
    applies_from DATE NOT NULL,
    ground       TEXT NOT NULL  -- valuation, correction, market, characteristics
);
CREATE INDEX IF NOT EXISTS [cadastral_value_item] ON [cadastral_value] (item_id);

-- The municipalities, keyed by ОКТМО: the КБК of the territory's type and whether the
-- municipality has set reporting periods (advances due).
CREATE TABLE IF NOT EXISTS [municipality] (
    oktmo    TEXT PRIMARY KEY,
    name     TEXT,
    kbk      TEXT NOT NULL,
    advances INTEGER NOT NULL DEFAULT 1
);

-- A plot's tax data goes with the plot.
CREATE TRIGGER IF NOT EXISTS [item_tax_deleted] AFTER DELETE ON [item] BEGIN
    DELETE FROM [item_tax] WHERE item_id = old.item_id;
    DELETE FROM [cadastral_value] WHERE item_id = old.item_id;
END;

-- What the notification of computed sums needs of an institution beyond its plots, once
-- per institution (ИНН + КПП): the tax office's code (КодНО) and the signer, the head (1)
-- or a representative (2) with the document of his authority.
CREATE TABLE IF NOT EXISTS [institution] (
    inn             TEXT NOT NULL,
    kpp             TEXT NOT NULL,
    name            TEXT,
    tax_office      TEXT,
    signer_role     INTEGER NOT NULL DEFAULT 1,
    signer_surname  TEXT,
    signer_name     TEXT,
    signer_patronymic TEXT,
    representative_document TEXT,
    PRIMARY KEY (inn, kpp)
);

-- What each institution reported with its last imported register, once per institution
-- (ИНН + КПП): the budget classification of its header (the names the XML export and the
-- report carry), the file and when it came in (UTC, ISO 8601). The consolidated register
-- shows an institution's own classification beside its plots.
CREATE TABLE IF NOT EXISTS [institution_report] (
    inn          TEXT NOT NULL,
    kpp          TEXT NOT NULL,
    name         TEXT,
    manager      TEXT,
    section      TEXT,
    subsection   TEXT,
    target       TEXT,
    type         TEXT,
    source_file  TEXT,
    imported_at  TEXT,
    PRIMARY KEY (inn, kpp)
);
