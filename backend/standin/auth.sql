-- The small part of the hosted backend's auth schema that the stand-in needs, applied before
-- ../schema.sql. Only the stand-in reads and writes these tables; requests reach the public
-- tables under the role `authenticated` (or `anon`) with their JWT claims set.

create role anon nologin;
create role authenticated nologin;
-- The role of the backend's own functions (the AI proxy's quota); it passes row-level security.
create role service_role nologin bypassrls;
grant usage on schema public to anon, authenticated, service_role;

-- As on the hosted backend, what ../schema.sql creates is open to these roles unless it revokes
-- it, so the schema's revokes are what keeps clients out here too.
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;

create schema auth;
grant usage on schema auth to anon, authenticated;

create table auth.users (
  id uuid primary key default gen_random_uuid(),
  email text unique,
  password_hash text,
  created_at timestamptz not null default now()
);

create table auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id),
  created_at timestamptz not null default now()
);

create table auth.refresh_tokens (
  token text primary key,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  revoked boolean not null default false
);

-- Codes of provider sign-ins, exchanged once against their PKCE verifier.
create table auth.flow_states (
  auth_code text primary key,
  user_id uuid not null references auth.users (id),
  code_challenge text not null,
  created_at timestamptz not null default now()
);

-- The user of the request: the `sub` claim. After a transaction the setting reads '' (not null).
create function auth.uid() returns uuid
language sql stable as $$
  select nullif(nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub', '')::uuid
$$;
grant execute on function auth.uid() to anon, authenticated;
