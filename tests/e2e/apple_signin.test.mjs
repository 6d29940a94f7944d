// "apple-signin" run as the host runs it, through Apple's web flow against a local provider
// standing in for Apple (signin_world.mjs): a real browser for the main path, the anchor window
// on a virtual display, and hostile requests against the helper's listener and the return page.
// Replies are compared byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { connect } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { people, relayPath, servicesId, skipWithoutDisplay, startDisplay, startWorld } from './signin_world.mjs';

const mismatch = '{"error":"Apple did not return a matching sign-in response."}';
const couldNotFinish =
  '{"error":"Apple sign-in couldn\u2019t finish. Check your Apple Account in System Settings, then try again."}';
const cancelled = '{"cancelled":true}';
const browserPath = '/usr/bin/chromium';
const skipWithoutBrowser = skipWithoutDisplay ||
  (!existsSync(browserPath) && 'needs Debian\'s chromium (scripts/setup installs it)');

function expectContract(run, expected) {
  assert.equal(run.signal, null, 'the helper was killed');
  assert.equal(run.status, 0);
  assert.equal(run.stderr, '');
  assert.deepEqual(run.stdoutBytes, Buffer.from(expected, 'utf8'), `got ${run.stdout}`);
}

/// One HTTP exchange on a connection of its own; the status, or 'closed' when the connection
/// ended without an answer.
function send(port, { method = 'POST', path = '/apple-signin', body, headers = {} } = {}) {
  return new Promise((resolve) => {
    const request = httpRequest({ host: '127.0.0.1', port, method, path, agent: false,
      headers: body === undefined ? headers
        : { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body), ...headers } },
    (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
        body: Buffer.concat(chunks).toString('utf8') }));
      response.on('error', () => resolve({ status: response.statusCode }));
    });
    request.on('error', () => resolve({ status: 'closed' }));
    if (body !== undefined) request.write(body);
    request.end();
  });
}

/// Sends `text` one byte a second; whether the server closed the connection within 30 seconds
/// (its bound is 10 to 15), long before the text was through.
function slowClientIsDropped(port, text) {
  const started = Date.now();
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    let at = 0;
    const drip = setInterval(() => {
      if (at < text.length) socket.write(text[at++]);
      if (Date.now() - started > 30_000) socket.destroy();
    }, 1000);
    socket.on('error', () => {});
    socket.on('close', () => {
      clearInterval(drip);
      resolve(Date.now() - started < 30_000);
    });
  });
}

const form = (fields) => fields.map(([name, value]) =>
  `${encodeURIComponent(name)}=${encodeURIComponent(value)}`).join('&');

/// The port and state the helper sent, from the authorization URL it opened.
async function sent(world) {
  const url = await world.openedUrl();
  const state = url.searchParams.get('state');
  const port = Number(/^(\d+)\./.exec(state)[1]);
  return { url, state, port };
}

test('without its settings, a desktop or a usable settings file the request is not handled', async (t) => {
  const world = await startWorld(t);
  const display = { DISPLAY: ':9999' };  // set, but nothing listens: the settings fail first
  const rows = [
    { intent: 'no settings file', settings: null },
    { intent: 'settings that are not JSON', settings: '{"servicesID":' },
    { intent: 'no Services ID', settings: JSON.stringify({ returnURL: world.returnUrl }) },
    { intent: 'no return page', settings: JSON.stringify({ servicesID: servicesId }) },
    { intent: 'a return page over plain http elsewhere than this machine',
      settings: JSON.stringify({ servicesID: servicesId, returnURL: 'http://tavori.example.com/apple/return' }) },
    { intent: 'an endpoint that is not a URL',
      settings: JSON.stringify({ ...world.settings, authorizationEndpoint: 'appleid.apple.com' }) },
    { intent: 'no desktop session', settings: JSON.stringify(world.settings), env: { DISPLAY: '' } },
  ];
  for (const row of rows) {
    await t.test(row.intent, async () => {
      if (row.settings === null) world.removeSettings();
      else world.writeSettings(row.settings);
      const run = await world.signIn({ env: { ...world.env, ...display, ...row.env } });
      expectContract(run, couldNotFinish);
      assert.ok(!existsSync(join(world.root, 'opened')), 'no page may open for a request not made');
    });
  }
});

test('no state file can make the helper reply a token', async (t) => {
  const world = await startWorld(t);
  const state = join(world.env.XDG_STATE_HOME, 'tavori-native');
  mkdirSync(state, { recursive: true });
  writeFileSync(join(state, 'platform.json'), JSON.stringify({ signin: { credential: {
    appleID: true, state: 'sent', identityToken: 'eyJ.eyJ.c2ln', fullName: { givenName: 'Mary' } } } }));
  for (const settings of [null, JSON.stringify(world.settings)]) {
    if (settings === null) world.removeSettings();
    else world.writeSettings(settings);
    expectContract(await world.signIn({ env: { ...world.env, DISPLAY: '' } }), couldNotFinish);
  }
});

test('the authorization page asks Apple for a code and a token, the name and e-mail, as a form post',
  { skip: skipWithoutDisplay, timeout: 60_000 }, async (t) => {
  const world = await startWorld(t, { display: await startDisplay(t) });
  const run = world.signIn();
  const { url, state, port } = await sent(world);
  assert.equal(`${url.origin}${url.pathname}`, world.settings.authorizationEndpoint);
  assert.deepEqual([...url.searchParams.keys()],
    ['client_id', 'redirect_uri', 'response_type', 'scope', 'response_mode', 'state']);
  assert.equal(url.searchParams.get('client_id'), servicesId);
  assert.equal(url.searchParams.get('redirect_uri'), world.returnUrl);
  assert.equal(url.searchParams.get('response_type'), 'code id_token');
  assert.equal(url.searchParams.get('scope'), 'name email');
  assert.equal(url.searchParams.get('response_mode'), 'form_post');
  assert.match(state, /^\d{1,5}\.[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/);
  assert.ok(port > 0);
  assert.equal((await send(port, { body: form([['state', state], ['error', 'user_cancelled_authorize']]) })).status, 200);
  expectContract(await run, cancelled);
});

/// Drives Debian's Chromium: never a browser of a tool's own.
async function launchBrowser(t) {
  const browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-gpu'],
  });
  t.after(() => browser.close());
  // A context is a fresh profile of its own.
  return (await browser.newContext()).newPage();
}

async function logIn(page, url, login) {
  await page.goto(url.href, { waitUntil: 'domcontentloaded' });
  await page.fill('input[name=login]', login);
  await page.fill('input[name=password]', 'any password');
  await page.click('button[type=submit]');
  await page.waitForSelector('button[autofocus]', { timeout: 20_000 });
  await page.click('button[autofocus]');  // "Continue": the consent
}

const claimsOf = (token) => JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString());

test('signing in through a real browser replies the token, and the name on the first authorization only',
  { skip: skipWithoutBrowser, timeout: 180_000 }, async (t) => {
  const world = await startWorld(t, { display: await startDisplay(t) });

  for (const [round, expectName] of [['first', true], ['second', false]]) {
    await t.test(`${round} authorization`, async (t) => {
      // A browser of its own each time: the provider would otherwise remember the login.
      const page = await launchBrowser(t);
      const run = world.signIn();
      const { url } = await sent(world);
      await logIn(page, url, 'mary');
      const result = await run;
      const reply = JSON.parse(result.stdout);
      const token = reply.token;
      assert.equal(typeof token, 'string');
      const expected = expectName
        ? `{"fullName":"Mary Jones","provider":"apple","token":"${token}"}`
        : `{"provider":"apple","token":"${token}"}`;
      expectContract(result, expected);
      const header = JSON.parse(Buffer.from(token.split('.')[0], 'base64url').toString());
      assert.equal(header.alg, 'RS256');
      const claims = claimsOf(token);
      assert.equal(claims.iss, world.provider.issuer);
      assert.equal(claims.aud, servicesId);
      assert.equal(claims.sub, 'mary');
      assert.equal(claims.email_verified, 'true');
      assert.equal(claims.is_private_email, 'true');
      assert.equal(claims.real_user_status, 2);
      assert.equal(claims.nonce_supported, true);
      assert.ok(!result.stdout.includes(people.mary.email), 'the e-mail address is never replied');
      // The browser is told it may go back to the application.
      await page.waitForFunction(() => document.body?.innerText.includes('go back to Tavori!'),
        null, { timeout: 20_000 });
      // The next run opens its page afresh.
      writeFileSync(join(world.root, 'opened'), '');
    });
  }
});

test('a name written family first comes back as the platform formats it',
  { skip: skipWithoutBrowser, timeout: 120_000 }, async (t) => {
  const world = await startWorld(t, { display: await startDisplay(t) });
  const page = await launchBrowser(t);
  const run = world.signIn();
  await logIn(page, (await sent(world)).url, 'taro');
  const result = await run;
  expectContract(result, `{"fullName":"山田太郎","provider":"apple","token":"${JSON.parse(result.stdout).token}"}`);
});

test('cancelling on Apple\'s page replies a cancellation', { skip: skipWithoutBrowser, timeout: 120_000 }, async (t) => {
  const world = await startWorld(t, { display: await startDisplay(t) });
  const page = await launchBrowser(t);
  const run = world.signIn();
  const { url } = await sent(world);
  await page.goto(url.href, { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('input[name=login]');
  // The provider's "Cancel": the interaction's abort.
  await page.goto(`${new URL(page.url()).origin}${new URL(page.url()).pathname}/abort`, { waitUntil: 'domcontentloaded' });
  expectContract(await run, cancelled);
});

const run = promisify(execFile);
const xdotool = async (display, args) => (await run('xdotool', args,
  { env: { PATH: process.env.PATH, DISPLAY: display }, timeout: 20_000 })).stdout;

test('closing the anchor window while the browser is still open replies a cancellation',
  { skip: skipWithoutBrowser, timeout: 120_000 }, async (t) => {
  const display = await startDisplay(t);
  const world = await startWorld(t, { display });
  const page = await launchBrowser(t);
  const signIn = world.signIn();
  const { url } = await sent(world);
  await page.goto(url.href, { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('input[name=login]');
  const [window] = (await xdotool(display, ['search', '--sync', '--name', '^Sign in to Tavori!$'])).split('\n');
  await xdotool(display, ['windowfocus', '--sync', window]);
  await xdotool(display, ['key', '--clearmodifiers', 'Escape']);
  expectContract(await signIn, cancelled);
});

test('the listener refuses what is not this run\'s answer and goes on listening',
  { skip: skipWithoutDisplay, timeout: 120_000 }, async (t) => {
  const world = await startWorld(t, { display: await startDisplay(t) });
  const signIn = world.signIn();
  const { state, port } = await sent(world);
  const otherPort = port === 65535 ? 65534 : port + 1;
  const refusals = [
    { intent: 'a GET', request: { method: 'GET' }, status: 405 },
    { intent: 'another path', request: { path: '/', body: form([['state', state]]) }, status: 404 },
    { intent: 'no state', request: { body: form([['id_token', 'eyJ.eyJ.c2ln']]) }, status: 400 },
    { intent: 'the state of a listener on another port',
      request: { body: form([['state', `${otherPort}.${state.split('.')[1]}`], ['id_token', 'eyJ.eyJ.c2ln']]) }, status: 400 },
    { intent: 'a body over the bound',
      request: { body: form([['state', state], ['id_token', 'x'.repeat(70 * 1024)]]) }, status: 413 },
    { intent: 'a length over the bound, announced',
      request: { body: 'state=x', headers: { 'Content-Length': String(10 * 1024 * 1024) } }, status: 'any' },
    { intent: 'headers over the bound', request: { method: 'GET', headers: { 'X-Filler': 'y'.repeat(40 * 1024) } },
      status: 'any' },
  ];
  for (const row of refusals) {
    const answer = await send(port, row.request);
    if (row.status === 'any') assert.notEqual(answer.status, 200, row.intent);
    else assert.equal(answer.status, row.status, row.intent);
  }

  // A hundred connections at once: the ones past the bound are closed, none is answered 200.
  const flood = await Promise.all(Array.from({ length: 100 }, () => send(port, { method: 'GET' })));
  assert.ok(flood.every((answer) => answer.status === 405 || answer.status === 'closed'));

  assert.ok(await slowClientIsDropped(port,
    `POST /apple-signin HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nstate=${state}`),
  'a slow connection outlived its bound');

  // The run is still this run's: its answer replies.
  const answer = await send(port, { body: form([['state', state], ['error', 'user_cancelled_authorize']]) });
  assert.equal(answer.status, 200);
  assert.match(answer.body, /go back to Tavori!/);
  expectContract(await signIn, cancelled);
  // A second post after the first finds no one to answer it.
  const second = await send(port, { body: form([['state', state], ['id_token', 'eyJ.eyJ.c2ln']]) });
  assert.notEqual(second.status, 200);
});

test('posts of this run that are not a good answer reply as the flow says', { skip: skipWithoutDisplay, timeout: 120_000 }, async (t) => {
  const display = await startDisplay(t);
  const world = await startWorld(t, { display });
  const user = JSON.stringify({ name: { firstName: 'Mary', lastName: 'Jones' }, email: 'm@example.com' });
  const rows = [
    { intent: 'a token and a name', fields: (s) => [['state', s], ['code', 'c1'], ['id_token', 'eyJ.eyJ.c2ln'], ['user', user]],
      reply: '{"fullName":"Mary Jones","provider":"apple","token":"eyJ.eyJ.c2ln"}' },
    { intent: 'a user member that is not JSON', fields: (s) => [['state', s], ['id_token', 'a/b'], ['user', '{']],
      reply: '{"provider":"apple","token":"a\\/b"}' },
    { intent: 'no token', fields: (s) => [['state', s], ['code', 'c1']], reply: mismatch },
    { intent: 'the state of another run on this port',
      fields: (s) => [['state', `${s.split('.')[0]}.6F9619FF-8B86-4011-B42D-00C04FC964FF`], ['id_token', 'eyJ']], reply: mismatch },
    { intent: 'the state in other letter case', fields: (s) => [['state', s.toLowerCase()], ['id_token', 'eyJ']], reply: mismatch },
    { intent: 'a token that is not UTF-8', raw: (s) => `state=${encodeURIComponent(s)}&id_token=e%FF`, reply: mismatch },
    { intent: 'a field given twice', raw: (s) => `state=${encodeURIComponent(s)}&id_token=a&id_token=b`, reply: mismatch },
    { intent: 'a body that is not a form', raw: (s) => JSON.stringify({ state: s }), type: 'application/json', reply: mismatch },
    { intent: 'another error of Apple\'s', fields: (s) => [['state', s], ['error', 'invalid_request']], reply: couldNotFinish },
  ];
  for (const row of rows) {
    await t.test(row.intent, async () => {
      writeFileSync(join(world.root, 'opened'), '');
      const signIn = world.signIn();
      const { state, port } = await sent(world);
      const body = row.raw ? row.raw(state) : form(row.fields(state));
      await send(port, { body, headers: row.type ? { 'Content-Type': row.type } : {} });
      expectContract(await signIn, row.reply);
    });
  }
});

test('the return page forwards only Apple\'s form post, only to the loopback port in the state', async (t) => {
  const world = await startWorld(t);
  const uuid = '6F9619FF-8B86-4011-B42D-00C04FC964FF';
  const refusals = [
    { intent: 'a GET', request: { method: 'GET' }, status: 405 },
    { intent: 'another path', request: { path: '/other', body: form([['state', `4000.${uuid}`]]) }, status: 404 },
    { intent: 'no state', request: { body: form([['code', 'c']]) }, status: 400 },
    { intent: 'a port that is not a number', request: { body: form([['state', `abc.${uuid}`]]) }, status: 400 },
    { intent: 'another host', request: { body: form([['state', `evil.example:80.${uuid}`]]) }, status: 400 },
    { intent: 'a host before the port', request: { body: form([['state', `80@evil.example.${uuid}`]]) }, status: 400 },
    { intent: 'a port out of range', request: { body: form([['state', `99999.${uuid}`]]) }, status: 400 },
    { intent: 'a field given twice', request: { body: `state=4000.${uuid}&state=4001.${uuid}` }, status: 400 },
    { intent: 'a token that is not UTF-8', request: { body: `state=4000.${uuid}&id_token=e%FF` }, status: 400 },
    { intent: 'a malformed escape', request: { body: `state=4000.${uuid}&id_token=e%G1` }, status: 400 },
    { intent: 'a body over the bound', request: { body: form([['state', `4000.${uuid}`], ['id_token', 'x'.repeat(70 * 1024)]]) },
      status: 413 },
    { intent: 'a body that is not a form',
      request: { body: '{}', headers: { 'Content-Type': 'application/json' } }, status: 415 },
  ];
  for (const row of refusals) {
    const answer = await send(world.relayPort, { path: relayPath, ...row.request });
    assert.equal(answer.status, row.status, row.intent);
  }

  const flood = await Promise.all(Array.from({ length: 100 },
    () => send(world.relayPort, { path: relayPath, method: 'GET' })));
  assert.ok(flood.every((answer) => answer.status === 405 || answer.status === 'closed'));
  assert.ok(await slowClientIsDropped(world.relayPort, `POST ${relayPath} HTTP/1.1\r\nHost: x\r\n`),
    'a slow client outlived the return page\'s bound');

  for (const [intent, fields] of [
    ['a success', [['state', `4000.${uuid}`], ['code', 'c1'], ['id_token', 'eyJ"><script>'], ['user', '{"name":{}}']]],
    ['a cancellation', [['state', `4000.${uuid}`], ['error', 'user_cancelled_authorize']]],
  ]) {
    const answer = await send(world.relayPort, { path: relayPath, body: form([...fields, ['extra', 'dropped']]) });
    assert.equal(answer.status, 200, intent);
    assert.match(answer.headers['content-security-policy'], /form-action http:\/\/127\.0\.0\.1:4000\/apple-signin;/);
    assert.match(answer.headers['content-security-policy'], /default-src 'none'/);
    assert.match(answer.body, /<form method="post" action="http:\/\/127\.0\.0\.1:4000\/apple-signin">/);
    assert.ok(!answer.body.includes('<script>') || !answer.body.includes('eyJ"><script>'), 'values are escaped');
    assert.ok(!answer.body.includes('extra'), 'only Apple\'s fields are passed on');
  }
});
