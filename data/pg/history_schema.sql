-- The register's history on a server: one row per field of every insert, change and delete
-- of the recorded tables, written in the transaction of the change by a function that runs
-- with the owner's rights. The operators' role may only read it: an operator can neither
-- write, change, delete nor empty it. The operator is the session's role (session_user),
-- which no operator can change; the action is the one the program names for its session
-- (vordane.action), empty for another client. Every statement may run again, so that an
-- older register's owner adds the history by opening it once.
CREATE TABLE IF NOT EXISTS item_history (
    seq        bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    at         timestamptz NOT NULL DEFAULT now(),
    operator   text NOT NULL,
    action     text,
    table_name text NOT NULL,
    item_id    bigint,
    row_key    text,
    change     text NOT NULL,
    field      text NOT NULL,
    old        text,
    new        text
);
CREATE INDEX IF NOT EXISTS item_history_item ON item_history (item_id);
CREATE INDEX IF NOT EXISTS item_history_at ON item_history (at);
REVOKE ALL ON item_history FROM PUBLIC;

-- TG_ARGV: the column of the plot a row belongs to ('' for none), then the row's key columns.
CREATE OR REPLACE FUNCTION item_history_written() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
    o jsonb := CASE WHEN TG_OP <> 'INSERT' THEN to_jsonb(OLD) END;
    n jsonb := CASE WHEN TG_OP <> 'DELETE' THEN to_jsonb(NEW) END;
    r jsonb := coalesce(n, o);
BEGIN
    INSERT INTO item_history (operator, action, table_name, item_id, row_key, change, field, old, new)
    SELECT session_user, nullif(current_setting('vordane.action', true), ''), TG_TABLE_NAME,
           CASE WHEN TG_ARGV[0] <> '' THEN (r ->> TG_ARGV[0])::bigint END,
           (SELECT string_agg(r ->> k, '/') FROM unnest(TG_ARGV[1:]) AS k),
           lower(TG_OP), a.attname, o ->> a.attname, n ->> a.attname
    FROM pg_catalog.pg_attribute a
    WHERE a.attrelid = TG_RELID AND a.attnum > 0 AND NOT a.attisdropped
      AND a.attname NOT IN ('row_version', 'save_key')
      AND (o ->> a.attname) IS DISTINCT FROM (n ->> a.attname)
    ORDER BY a.attnum;
    RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION item_history_written() FROM PUBLIC;

DROP TRIGGER IF EXISTS item_history ON item;
CREATE TRIGGER item_history AFTER INSERT OR UPDATE OR DELETE ON item
    FOR EACH ROW EXECUTE FUNCTION item_history_written('item_id', 'item_id');
DROP TRIGGER IF EXISTS item_history ON item_tax;
CREATE TRIGGER item_history AFTER INSERT OR UPDATE OR DELETE ON item_tax
    FOR EACH ROW EXECUTE FUNCTION item_history_written('item_id', 'item_id');
DROP TRIGGER IF EXISTS item_history ON cadastral_value;
CREATE TRIGGER item_history AFTER INSERT OR UPDATE OR DELETE ON cadastral_value
    FOR EACH ROW EXECUTE FUNCTION item_history_written('item_id', 'value_id');
DROP TRIGGER IF EXISTS item_history ON parameters;
CREATE TRIGGER item_history AFTER INSERT OR UPDATE OR DELETE ON parameters
    FOR EACH ROW EXECUTE FUNCTION item_history_written('', 'name');
DROP TRIGGER IF EXISTS item_history ON municipality;
CREATE TRIGGER item_history AFTER INSERT OR UPDATE OR DELETE ON municipality
    FOR EACH ROW EXECUTE FUNCTION item_history_written('', 'oktmo');
DROP TRIGGER IF EXISTS item_history ON institution;
CREATE TRIGGER item_history AFTER INSERT OR UPDATE OR DELETE ON institution
    FOR EACH ROW EXECUTE FUNCTION item_history_written('', 'inn', 'kpp');

DO $$
DECLARE
    operators text := 'vordane_operator_' || current_database();
BEGIN
    IF EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = operators) THEN
        EXECUTE format('GRANT SELECT ON item_history TO %I', operators);
    END IF;
END
$$;
