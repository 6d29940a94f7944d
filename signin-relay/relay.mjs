// The return page of Sign in with Apple on the web, for the desktop helper. Apple posts its
// answer as a form to this page (the Services ID's registered return URL, always https); the
// page hands the same fields on to the helper's listener on this machine's loopback address by
// answering with a form the browser posts there at once.
//
// The helper sends the state "<port>.<its own state>", so the port is all this page needs. It
// forwards only to http://127.0.0.1:<port>/apple-signin, with a port it read as a number: no
// host, scheme or path ever comes from the request, so the page cannot become an open
// redirect. Nothing of the post is logged or kept.
//
// No dependencies: Node's own http module. Run it behind the product's https front end:
//   TAVORI_RELAY_PORT=8080 TAVORI_RELAY_PATH=/apple/return node relay.mjs
import { createServer } from 'node:http';
import { isUtf8 } from 'node:buffer';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { realpathSync } from 'node:fs';

/// Apple's post: an identity token, a code and a small JSON object; a few kilobytes.
export const defaultBodyLimit = 64 * 1024;
/// The fields Apple posts. Anything else is not passed on.
const appleFields = ['state', 'code', 'id_token', 'user', 'error'];
const listenerPath = '/apple-signin';

const escapeHtml = (text) => text.replace(/[&<>"']/g, (c) =>
  ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

function refuse(response, status, headers = {}) {
  response.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store',
    Connection: 'close', ...headers });
  response.end(`${status}\n`);
}

/// The port the helper listens on, from the state it sent; none unless it is a number from 1 to
/// 65535 written plainly (digits only, no sign, no leading zero) before the first dot.
export function portFromState(state) {
  const match = /^([1-9][0-9]{0,4})\./.exec(state ?? '');
  const port = match ? Number(match[1]) : NaN;
  return port >= 1 && port <= 65535 ? port : undefined;
}

/// The fields of a URL-encoded form body; undefined when a field is given twice or an escape is
/// malformed or stands for bytes that are not UTF-8 text. (Decoding such bytes would hand on
/// something other than what Apple sent, with replacement characters in it.)
function formFields(body) {
  const fields = new Map();
  const decode = (text) => decodeURIComponent(text.replace(/\+/g, ' '));
  for (const pair of body.split('&')) {
    if (pair === '') continue;
    const at = pair.indexOf('=');
    let name, value;
    try {
      name = decode(at < 0 ? pair : pair.slice(0, at));
      value = at < 0 ? '' : decode(pair.slice(at + 1));
    } catch {
      return undefined;
    }
    if (fields.has(name)) return undefined;
    fields.set(name, value);
  }
  return fields;
}

/// The page that posts `fields` on to the helper on `port`. Its policy lets it run its one
/// script (by nonce) and post to that one address, and nothing else.
function forwardingPage(port, fields, response) {
  const target = `http://127.0.0.1:${port}${listenerPath}`;
  const nonce = randomBytes(16).toString('base64');
  const inputs = appleFields.filter((name) => fields.has(name))
    .map((name) => `<input type="hidden" name="${name}" value="${escapeHtml(fields.get(name))}">`)
    .join('');
  const page = '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>Tavori!</title></head>\n' +
    `<body><form method="post" action="${target}">${inputs}` +
    '<noscript><p>Press Continue to go back to Tavori!</p><button type="submit">Continue</button></noscript></form>\n' +
    `<script nonce="${nonce}">document.forms[0].submit();</script></body></html>\n`;
  response.writeHead(200, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Security-Policy': `default-src 'none'; script-src 'nonce-${nonce}'; form-action ${target}; ` +
      "base-uri 'none'; frame-ancestors 'none'",
    'Cache-Control': 'no-store',
    'Referrer-Policy': 'no-referrer',
    'X-Content-Type-Options': 'nosniff',
  });
  response.end(page);
}

/// The request handler of the return page on `path`. A success and a cancellation are handed on
/// alike; the helper tells them apart.
export function relayHandler({ path = '/apple/return', bodyLimit = defaultBodyLimit } = {}) {
  return (request, response) => {
    const url = new URL(request.url ?? '/', 'http://relay.invalid');
    if (url.pathname !== path) return refuse(response, 404);
    if (request.method !== 'POST') return refuse(response, 405, { Allow: 'POST' });
    const type = (request.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
    if (type !== 'application/x-www-form-urlencoded') return refuse(response, 415);
    if (Number(request.headers['content-length'] ?? 0) > bodyLimit) return refuse(response, 413);
    const chunks = [];
    let size = 0;
    let refused = false;
    request.on('data', (chunk) => {
      if (refused) return;
      size += chunk.length;
      if (size > bodyLimit) {
        refused = true;
        refuse(response, 413);
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on('error', () => {});
    request.on('end', () => {
      if (refused) return;
      const body = Buffer.concat(chunks);
      const fields = isUtf8(body) ? formFields(body.toString('utf8')) : undefined;
      const port = fields && portFromState(fields.get('state'));
      if (port === undefined) return refuse(response, 400);
      forwardingPage(port, fields, response);
    });
  };
}

/// A server of the page, with every wait bounded: a slow client is dropped, not waited for.
export function createRelayServer(options = {}) {
  // Node checks these bounds every connectionsCheckingInterval (30 s unless told).
  const server = createServer({ headersTimeout: 10_000, requestTimeout: 15_000,
    connectionsCheckingInterval: 1_000 }, relayHandler(options));
  server.keepAliveTimeout = 5_000;
  server.maxHeadersCount = 50;
  server.maxConnections = options.maxConnections ?? 256;
  return server;
}

const runAsProgram = process.argv[1] && realpathSync(process.argv[1]) === fileURLToPath(import.meta.url);
if (runAsProgram) {
  const server = createRelayServer({ path: process.env.TAVORI_RELAY_PATH ?? '/apple/return' });
  server.listen(Number(process.env.TAVORI_RELAY_PORT ?? 8080), process.env.TAVORI_RELAY_HOST ?? '127.0.0.1');
}
