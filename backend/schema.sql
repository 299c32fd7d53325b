-- Tables of the hosted backend: one atlas per account, one row per note.
-- Applied as a migration to the backend project (where the roles `anon` and `authenticated` and
-- `auth.uid()` exist); the test stand-in applies it over its own small auth schema.

create table public.atlases (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id),
  name text not null,
  created_at timestamptz not null default now(),
  -- One atlas per account: two first syncs at once end with one row.
  constraint atlases_one_per_user unique (user_id)
);

create table public.notes (
  id bigint generated always as identity primary key,
  atlas_id uuid not null references public.atlases (id),
  path text not null check (path <> '' and length(path) <= 4096),
  content text not null,
  content_hash text not null check (content_hash ~ '^[0-9a-f]{64}$'),
  size_bytes integer not null check (size_bytes >= 0),
  updated_at timestamptz not null default clock_timestamp(),
  deleted_at timestamptz,
  constraint notes_atlas_path unique (atlas_id, path)
);

-- Pulls page through (updated_at, id) within one atlas.
create index notes_atlas_cursor on public.notes (atlas_id, updated_at, id);

-- Every insert and update moves updated_at. Writers of one atlas take turns (the lock lasts until
-- commit), and each takes a time later than every row of the atlas, so the times follow the
-- commit order: a reader that has seen a time has seen every earlier one, and none is missed.
create function public.notes_touch() returns trigger
language plpgsql as $$
declare
  latest timestamptz;
begin
  perform pg_advisory_xact_lock(hashtextextended(new.atlas_id::text, 0));
  select max(updated_at) into latest from public.notes where atlas_id = new.atlas_id;
  new.updated_at := greatest(clock_timestamp(), coalesce(latest + interval '1 microsecond', clock_timestamp()));
  return new;
end $$;

create trigger notes_touch before insert or update on public.notes
  for each row execute function public.notes_touch();

-- Deletes are soft: nobody is granted delete.
revoke all on public.atlases, public.notes from anon, authenticated;
grant select on public.atlases to authenticated;
-- The id and creation time are the backend's: a chosen id would answer whether another account's
-- atlas holds it.
grant insert (user_id, name) on public.atlases to authenticated;
grant select on public.notes to authenticated;
grant insert (atlas_id, path, content, content_hash, size_bytes, deleted_at) on public.notes to authenticated;
-- A path never changes: a rename is a new row and a soft delete.
grant update (content, content_hash, size_bytes, deleted_at) on public.notes to authenticated;

alter table public.atlases enable row level security;
alter table public.notes enable row level security;

create policy atlases_read on public.atlases for select to authenticated
  using (user_id = auth.uid());
create policy atlases_create on public.atlases for insert to authenticated
  with check (user_id = auth.uid());

create function public.owns_atlas(atlas uuid) returns boolean
language sql stable security definer set search_path = public as $$
  select exists (select 1 from public.atlases a where a.id = atlas and a.user_id = auth.uid())
$$;
revoke all on function public.owns_atlas(uuid) from public;
grant execute on function public.owns_atlas(uuid) to authenticated;

create policy notes_read on public.notes for select to authenticated
  using (public.owns_atlas(atlas_id));
create policy notes_create on public.notes for insert to authenticated
  with check (public.owns_atlas(atlas_id));
create policy notes_change on public.notes for update to authenticated
  using (public.owns_atlas(atlas_id))
  with check (public.owns_atlas(atlas_id));

-- AI proxy quota: the times of each user's recent calls, one row per user. Only take_ai_call
-- touches it; clients neither read nor write it (row-level security on, no policy, no grants).
create table public.ai_calls (
  user_id uuid primary key references auth.users (id) on delete cascade,
  recent timestamptz[] not null
);
alter table public.ai_calls enable row level security;
revoke all on public.ai_calls from public, anon, authenticated;

-- Records one call for the user and answers whether it is within the limits. One statement: the
-- upsert locks the user's row, so concurrent calls take turns and at most the limit gets through.
-- A refused call is not recorded; times older than the longest window are dropped on each call.
create function public.take_ai_call(user_id uuid) returns boolean
language sql volatile security definer set search_path = pg_catalog, public as $$
  with limits (per_minute, per_hour) as (values (30, 300)),
  taken as (
    insert into public.ai_calls as q (user_id, recent)
    values (take_ai_call.user_id, array[clock_timestamp()])
    on conflict on constraint ai_calls_pkey do update
      set recent = array(
        select t from unnest(q.recent) t where t > excluded.recent[1] - interval '1 hour' order by t
      ) || excluded.recent
      where (
        select count(*) filter (where t > excluded.recent[1] - interval '1 minute') < (select per_minute from limits)
           and count(*) filter (where t > excluded.recent[1] - interval '1 hour') < (select per_hour from limits)
        from unnest(q.recent) t
      )
    returning 1
  )
  select exists (select 1 from taken)
$$;
-- Only the proxy (the service role) may spend or probe a user's quota.
revoke all on function public.take_ai_call(uuid) from public, anon, authenticated;
grant execute on function public.take_ai_call(uuid) to service_role;
