-- The rights of the operators' group role vordane_operator on a register database made by
-- `vordane-cli init`: reading everything, writing the plots and the parameters, nothing
-- on the schema. The administrator (the database's owner) runs this once per database,
-- e.g. psql -d vordane -f operator.sql, and gives each operator a login role in the group:
--   CREATE ROLE vordane_operator NOLOGIN;
--   CREATE ROLE ivanova LOGIN PASSWORD '…' IN ROLE vordane_operator;
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO vordane_operator;
GRANT SELECT ON ALL TABLES IN SCHEMA public TO vordane_operator;
GRANT INSERT, UPDATE, DELETE ON item TO vordane_operator;
GRANT UPDATE ON parameters TO vordane_operator;
