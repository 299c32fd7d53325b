// A loopback HTTP (and, given a certificate, HTTPS) server for the native fetch and updater
// tests. Prints {"http": port, "https": port} on its first line, then serves until killed.
//   node loopback_server.mjs [--root DIR] [--cert FILE --key FILE [--https-port N]]
import http from "node:http";
import https from "node:https";
import { readFileSync, existsSync, statSync } from "node:fs";
import { join, normalize } from "node:path";

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const root = opt("--root");
const gates = new Map(); // id -> release function
const released = new Set();
const closed = new Set(); // ids whose held response saw its connection close

function handler(req, res) {
  const url = new URL(req.url, "http://x");
  const q = url.searchParams;
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => route(req, res, url, q, Buffer.concat(chunks)));
}

function route(req, res, url, q, body) {
  switch (url.pathname) {
    case "/echo":
      res.writeHead(200, { "content-type": "application/json", "x-reply": "yes" });
      return res.end(JSON.stringify({ method: req.method, headers: req.headers, body: body.toString("base64"), url: req.url }));
    case "/redirect":
      res.writeHead(Number(q.get("code") ?? 302), { location: q.get("to") });
      return res.end("moved");
    case "/loop":
      res.writeHead(302, { location: "/loop" });
      return res.end();
    case "/set-cookie":
      res.writeHead(200, { "set-cookie": `${q.get("name")}=${q.get("value")}; Path=/; Max-Age=3600` });
      return res.end("ok");
    case "/gated": {
      // Sends the first piece, then the rest only once /release?id= has been asked for.
      const id = q.get("id");
      res.writeHead(200, { "content-type": "text/plain" });
      res.write("first-piece;");
      const finish = () => res.end("second-piece");
      if (released.has(id)) finish();
      else gates.set(id, finish);
      return;
    }
    case "/release": {
      const id = q.get("id");
      released.add(id);
      gates.get(id)?.();
      gates.delete(id);
      res.writeHead(200);
      return res.end("released");
    }
    case "/hold": {
      // Sends a piece (or, with head=0, nothing at all) and never ends.
      const id = q.get("id");
      req.socket.on("close", () => closed.add(id));
      if (q.get("head") === "0") return;
      res.writeHead(200, { "content-type": "text/plain" });
      res.write("partial");
      return;
    }
    case "/closed":
      res.writeHead(200, { "content-type": "application/json" });
      return res.end(JSON.stringify({ closed: closed.has(q.get("id")) }));
    case "/big": {
      const size = Number(q.get("size"));
      res.writeHead(200, { "content-type": "application/octet-stream" });
      const block = Buffer.alloc(65536);
      for (let i = 0; i < block.length; i++) block[i] = i % 251;
      let sent = 0;
      const pump = () => {
        while (sent < size) {
          const n = Math.min(block.length, size - sent);
          sent += n;
          if (!res.write(block.subarray(0, n))) return res.once("drain", pump);
        }
        res.end();
      };
      return pump();
    }
    default: {
      if (!root) break;
      const file = normalize(join(root, decodeURIComponent(url.pathname)));
      if (!file.startsWith(normalize(root)) || !existsSync(file) || !statSync(file).isFile()) break;
      const data = readFileSync(file);
      res.writeHead(200, { "content-length": data.length });
      return res.end(data);
    }
  }
  res.writeHead(404);
  res.end("not found");
}

const listen = (server, port = 0) =>
  new Promise((r) => server.listen(port, "127.0.0.1", () => r(server.address().port)));
const ports = { http: await listen(http.createServer(handler)) };
if (opt("--cert")) {
  const tls = https.createServer({ cert: readFileSync(opt("--cert")), key: readFileSync(opt("--key")) }, handler);
  ports.https = await listen(tls, Number(opt("--https-port") ?? 0));
}
process.stdout.write(JSON.stringify(ports) + "\n");
