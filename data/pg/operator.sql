-- The rights of the operators' group role vordane_operator on a register database made by
-- `vordane-cli init`: connecting to it, reading everything, writing the plots and the
-- parameters; nothing on the schema, no temporary tables, no other database. The
-- administrator (the database's owner) runs this once per database, e.g.
--   psql -d vordane -f operator.sql
-- after making the group once per server and a login role in it for each operator:
--   CREATE ROLE vordane_operator NOLOGIN;
--   CREATE ROLE ivanova LOGIN PASSWORD '…' IN ROLE vordane_operator;
DO $$
BEGIN
    EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC', current_database());
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO vordane_operator', current_database());
END
$$;
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO vordane_operator;
GRANT SELECT ON ALL TABLES IN SCHEMA public TO vordane_operator;
GRANT INSERT, UPDATE, DELETE ON item TO vordane_operator;
GRANT UPDATE ON parameters TO vordane_operator;
GRANT INSERT, UPDATE, DELETE ON item_tax, cadastral_value, municipality, institution TO vordane_operator;
