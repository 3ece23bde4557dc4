-- The change log's function and triggers (the table is schema.sql's). Every statement may
-- run again, so that the owner of an older register brings the function up to date by
-- opening it once.
--
-- Each change trims the log to the latest thousand. The rows a transaction deletes stay in
-- the log's index until it ends and vacuum removes them, and a scan of the index from its
-- start passes every one of them: a trim from the start at each of a long transaction's
-- changes (an import, a migration, a generated register) would cost as much as all its
-- earlier changes together. So within a transaction each trim starts where the one before
-- it ended (vordane.change_trimmed, local to the transaction), and only the first scans
-- from the start. A row below that point cannot appear later in the transaction: a writer
-- holds the log's lock until it ends, and the log's positions only grow.
CREATE OR REPLACE FUNCTION item_logged() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
    trimmed bigint := nullif(current_setting('vordane.change_trimmed', true), '')::bigint;
    keep bigint;
BEGIN
    LOCK TABLE item_change IN EXCLUSIVE MODE;
    IF TG_OP = 'INSERT' THEN
        INSERT INTO item_change (item_id) VALUES (NEW.item_id);
    ELSIF TG_OP = 'UPDATE' THEN
        INSERT INTO item_change (item_id) VALUES (OLD.item_id);
        IF NEW.item_id <> OLD.item_id THEN
            INSERT INTO item_change (item_id) VALUES (NEW.item_id);
        END IF;
    ELSE
        INSERT INTO item_change (item_id) VALUES (OLD.item_id);
    END IF;
    keep := (SELECT max(seq) FROM item_change) - 1000;
    IF trimmed IS NULL THEN
        DELETE FROM item_change WHERE seq <= keep;
    ELSIF keep > trimmed THEN
        DELETE FROM item_change WHERE seq > trimmed AND seq <= keep;
    END IF;
    PERFORM set_config('vordane.change_trimmed', greatest(keep, trimmed)::text, true);
    PERFORM pg_notify('vordane_item', '');
    RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION item_logged() FROM PUBLIC;

DROP TRIGGER IF EXISTS item_inserted ON item;
CREATE TRIGGER item_inserted AFTER INSERT ON item FOR EACH ROW EXECUTE FUNCTION item_logged();
DROP TRIGGER IF EXISTS item_updated ON item;
CREATE TRIGGER item_updated AFTER UPDATE ON item FOR EACH ROW EXECUTE FUNCTION item_logged();
DROP TRIGGER IF EXISTS item_deleted ON item;
CREATE TRIGGER item_deleted AFTER DELETE ON item FOR EACH ROW EXECUTE FUNCTION item_logged();
