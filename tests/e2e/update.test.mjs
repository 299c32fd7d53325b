// The update journey in real windows: a 0.5.2 build finds a 0.5.3 build on a loopback HTTPS
// feed, downloads and verifies it, installs it over its own executable, and the app started
// again from that path reports 0.5.3. Both builds carry the feed address and a signing key
// made for this test, so the journey needs two builds of its own; they live in
// build/e2e-update, so a rerun only recompiles the configuration.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { cpus, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { freePort, repoRoot } from "./harness.mjs";

const thisFile = fileURLToPath(import.meta.url);
const stage = process.env.TW_E2E_UPDATE_STAGE;

function run(cmd, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    child.on("error", reject);
    child.on("exit", (code) => (code === 0 ? resolve(out) : reject(new Error(`${cmd} ${args.join(" ")} failed (${code}):\n${out}`))));
  });
}

async function buildVersion(version, endpoint, pubkey) {
  const dir = join(repoRoot, "build", "e2e-update", version);
  await run("cmake", [
    "-S", repoRoot, "-B", dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTW_BUILD_TESTS=OFF",
    `-DTW_VERSION=${version}`, `-DTW_UPDATE_ENDPOINT=${endpoint}`, `-DTW_UPDATE_PUBKEY=${pubkey}`,
  ]);
  // The machine is shared with other work: at most four jobs.
  await run("cmake", ["--build", dir, "--target", "tidewright", "-j", String(Math.min(4, Math.max(2, cpus().length)))]);
  return join(dir, "tidewright");
}

if (stage !== "journey") {
  test("an update from 0.5.2 to a 0.5.3 build installs, and the app started again reports 0.5.3", { timeout: 40 * 60 * 1000 }, async () => {
    const work = mkdtempSync(join(tmpdir(), "tw-update-"));
    try {
      await run("minisign", ["-G", "-W", "-p", join(work, "k.pub"), "-s", join(work, "k.key")]);
      const pubkey = readFileSync(join(work, "k.pub")).toString("base64");
      const port = await freePort();
      const endpoint = `https://127.0.0.1:${port}/updates/latest.json`;
      const oldExe = await buildVersion("0.5.2", endpoint, pubkey);
      const newExe = await buildVersion("0.5.3", endpoint, pubkey);

      // The signed archive of the 0.5.3 build and the feed that offers it.
      mkdirSync(join(work, "pkg"));
      copyFileSync(newExe, join(work, "pkg", "tidewright"));
      mkdirSync(join(work, "www", "updates"), { recursive: true });
      const archive = join(work, "www", "tidewright-0.5.3.tar.gz");
      await run("tar", ["-czf", archive, "-C", join(work, "pkg"), "tidewright"]);
      await run("minisign", ["-S", "-s", join(work, "k.key"), "-m", archive, "-t", "tidewright 0.5.3"]);
      writeFileSync(
        join(work, "www", "updates", "latest.json"),
        JSON.stringify({
          version: "0.5.3",
          notes: "Test release",
          pub_date: new Date().toISOString(),
          platforms: {
            "linux-x86_64": {
              signature: readFileSync(archive + ".minisig").toString("base64"),
              url: `https://127.0.0.1:${port}/tidewright-0.5.3.tar.gz`,
            },
          },
        }),
      );

      // The installed copy that the update replaces.
      mkdirSync(join(work, "app"));
      copyFileSync(oldExe, join(work, "app", "tidewright"));
      chmodSync(join(work, "app", "tidewright"), 0o755);

      // libcurl trusts only the system bundle: in a private mount namespace it also holds the test certificate.
      await run("openssl", [
        "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", join(work, "s.key"), "-out", join(work, "s.crt"), "-days", "30", "-subj", "/CN=localhost",
        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-addext", "basicConstraints=critical,CA:FALSE",
      ]);
      writeFileSync(
        join(work, "bundle.crt"),
        Buffer.concat([readFileSync("/etc/ssl/certs/ca-certificates.crt"), readFileSync(join(work, "s.crt"))]),
      );
      const out = await run(
        "unshare",
        ["-m", "sh", "-c", 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec node --test "$1"', join(work, "bundle.crt"), thisFile],
        {
          env: {
            ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== "NODE_TEST_CONTEXT")),
            TW_E2E_UPDATE_STAGE: "journey",
            TW_EXECUTABLE: join(work, "app", "tidewright"),
            TW_UPDATE_WORK: work,
            TW_UPDATE_PORT: String(port),
            TW_UPDATE_NEW_BUILD: newExe,
          },
        },
      ).catch((err) => assert.fail(err.message));
      assert.match(out, /# pass 1/);
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  });
} else {
  // Runs inside the namespace, started by the test above.
  test("journey", { timeout: 5 * 60 * 1000 }, async () => {
    const { startApp, invokeFromPage, waitFor } = await import("./harness.mjs");
    const work = process.env.TW_UPDATE_WORK;
    const appExe = process.env.TW_EXECUTABLE;
    const server = spawn("node", [
      join(repoRoot, "tests/cpp/http/loopback_server.mjs"), "--root", join(work, "www"),
      "--cert", join(work, "s.crt"), "--key", join(work, "s.key"), "--https-port", process.env.TW_UPDATE_PORT,
    ], { stdio: ["ignore", "pipe", "inherit"] });
    await new Promise((r) => server.stdout.once("data", r));
    try {
      const first = await startApp({ waitForRoot: false });
      try {
        const found = await invokeFromPage(first.driver, "plugin:updater|check");
        assert.ok(found.ok, found.error);
        assert.equal(found.value.version, "0.5.3");
        assert.equal(found.value.currentVersion, "0.5.2");
        const installed = await invokeFromPage(first.driver, "plugin:updater|download_and_install", {
          rid: found.value.rid,
          onEvent: "__CHANNEL__:1",
        });
        assert.ok(installed.ok, installed.error);
        assert.ok(readFileSync(appExe).equals(readFileSync(process.env.TW_UPDATE_NEW_BUILD)));
      } finally {
        await first.stop();
      }
      const second = await startApp({ waitForRoot: false });
      try {
        const version = await waitFor(second.driver, async () => {
          const r = await invokeFromPage(second.driver, "plugin:app|version");
          return r.ok && r.value;
        });
        assert.equal(version, "0.5.3");
        assert.equal((await second.driver.getCapabilities()).get("browserVersion"), "0.5.3");
      } finally {
        await second.stop();
      }
    } finally {
      server.kill();
    }
  });
}
