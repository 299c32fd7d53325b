// Straight to the stand-in's tables as a client would reach them: a role and its JWT claims, in a
// transaction that is always rolled back, so a case that gets through changes nothing.

/** Runs `sql` as `role` (signed in as `uid`); its rows, or the error's code when refused. */
export async function asClientRole(pool, role, uid, sql, params = []) {
  const conn = await pool.connect();
  try {
    await conn.query("begin");
    await conn.query("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)", [role, JSON.stringify({ sub: uid, role })]);
    return (await conn.query(sql, params)).rows;
  } catch (err) {
    return err.code;
  } finally {
    await conn.query("rollback");
    conn.release();
  }
}
