// A loopback web server with the pages Capture meets: an article with og:title and menus, a 404,
// redirects, a Latin-1 page, a huge page, a page that is not HTML, and one that never finishes.
import { createServer } from "node:http";

export const ARTICLE_HTML = `<!doctype html>
<html><head><meta charset="utf-8"><title>Blog | Something else</title>
<meta property="og:title" content="Agent Skills, Explained"></head>
<body>
<header><a href="/">Home</a></header>
<nav>Archive About</nav>
<main><h1>Agent Skills</h1>
<p>Skills are folders of instructions that an agent loads when a task needs them.</p>
<script>document.title = "ran"</script></main>
<footer>Copyright 2026</footer>
</body></html>`;

const LATIN1 = Buffer.from("<html><head><title>Caf\u00e9 notes</title></head><body><p>Cr\u00e8me br\u00fbl\u00e9e</p></body></html>", "latin1");

export async function startPageServer() {
  const seen = [];
  const closed = [];
  const server = createServer((req, res) => {
    seen.push({ path: req.url, headers: req.headers });
    const html = (status, body, headers = {}) => {
      res.writeHead(status, { "content-type": "text/html; charset=utf-8", ...headers });
      res.end(body);
    };
    switch (req.url) {
      case "/article":
        return html(200, ARTICLE_HTML);
      case "/old":
        return html(302, "", { location: "/article" });
      case "/to-private":
        return html(302, "", { location: "http://10.1.2.3/admin" });
      case "/to-file":
        return html(302, "", { location: "file:///etc/passwd" });
      case "/latin1":
        res.writeHead(200, { "content-type": "text/html; charset=iso-8859-1" });
        return res.end(LATIN1);
      case "/json":
        res.writeHead(200, { "content-type": "application/json" });
        return res.end("{}");
      case "/huge": {
        // 12 MB, streamed without a length.
        res.writeHead(200, { "content-type": "text/html" });
        const chunk = Buffer.alloc(1 << 20, "<p>filler</p>\n");
        let sent = 0;
        const more = () => {
          while (sent < 12) {
            sent++;
            if (!res.write(chunk)) return res.once("drain", more);
          }
          res.end();
        };
        req.socket.on("close", () => (sent = 99));
        return more();
      }
      case "/slow":
        res.writeHead(200, { "content-type": "text/html" });
        res.write("<html><body>");
        req.socket.on("close", () => closed.push(req.url));
        return; // never ends
      default:
        return html(404, "<h1>Not here</h1>");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    url: (path) => base + path,
    seen,
    closed,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
