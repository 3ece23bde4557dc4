-- The rights of the operators of one register database, given to the NOLOGIN role
-- vordane_operator_<database> of that database alone: connecting to it, reading
-- everything, writing the plots and the values of the parameters; nothing on the schema,
-- no temporary tables, no other register's database. `vordane-cli init` runs this text
-- itself once the schema is made; an administrator may run it again on a register made
-- earlier, as the database's owner:
--   psql -d school12 -f operator.sql
-- Each operator's login role is then made a member of the register's role:
--   CREATE ROLE ivanova LOGIN PASSWORD '…' IN ROLE vordane_operator_school12;
-- The owner needs the right to create roles only while the role does not exist yet.
DO $$
DECLARE
    operators text := 'vordane_operator_' || current_database();
BEGIN
    -- The server cuts longer names short, and two registers could then share one role.
    IF octet_length(operators) > 63 THEN
        RAISE EXCEPTION 'the role name % is longer than 63 bytes: rename the database', operators
            USING ERRCODE = 'name_too_long';
    END IF;
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = operators) THEN
        EXECUTE format('CREATE ROLE %I NOLOGIN', operators);
    END IF;
    EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC', current_database());
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), operators);
    REVOKE CREATE ON SCHEMA public FROM PUBLIC;
    EXECUTE format('GRANT USAGE ON SCHEMA public TO %I', operators);
    EXECUTE format('GRANT SELECT ON ALL TABLES IN SCHEMA public TO %I', operators);
    EXECUTE format('GRANT INSERT, UPDATE, DELETE ON item TO %I', operators);
    EXECUTE format('GRANT UPDATE (value) ON parameters TO %I', operators);
    EXECUTE format('GRANT INSERT, UPDATE, DELETE ON item_tax, cadastral_value, municipality, institution,
                   institution_report TO %I',
                   operators);
END
$$;
