// The world of a web sign-in for the end-to-end tests: a local OpenID provider standing in for
// Apple (Apple's paths, form_post, an RS256 identity token with Apple's claims, the "user" member
// on a first authorization, user_cancelled_authorize on cancel), the project's return page
// (signin-relay/) between it and the helper, an installation of the helper with its settings
// file beside it as a product installs it, a display for the anchor window, and an `xdg-open`
// on PATH that hands the URL the helper opens to the test instead of a browser.
import { spawn, execFileSync } from 'node:child_process';
import { generateKeyPairSync } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, linkSync, mkdtempSync, readFileSync, rmSync,
  writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import Provider from 'oidc-provider';
import { createRelayServer } from '../../signin-relay/relay.mjs';
import { helperPath, makeHome, runHelper } from './helper_run.mjs';

export const servicesId = 'com.example.tavori.web';
export const relayPath = '/apple/return';
/// Who signs in, by the login typed on the provider's page, and the name Apple shares once.
export const people = {
  mary: { firstName: 'Mary', lastName: 'Jones', email: 'mary.jones@privaterelay.example.com' },
  taro: { firstName: '太郎', lastName: '山田', email: 'taro@example.com' },
};

const missingTools = ['Xvfb', 'zenity', 'xdotool'].filter((tool) => {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    return false;
  } catch {
    return true;
  }
});
export const skipWithoutDisplay = missingTools.length > 0 &&
  `needs ${missingTools.join(', ')} (scripts/setup installs them)`;

/// Starts Xvfb on a display number nobody uses; stopped when the test ends.
export async function startDisplay(t) {
  for (let number = 200; number < 300; number++) {
    if (existsSync(`/tmp/.X${number}-lock`) || existsSync(`/tmp/.X11-unix/X${number}`)) continue;
    const server = spawn('Xvfb', [`:${number}`, '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
      { stdio: 'ignore' });
    t.after(() => server.kill('SIGKILL'));
    for (let waited = 0; waited < 10_000; waited += 50) {
      if (existsSync(`/tmp/.X11-unix/X${number}`)) return `:${number}`;
      if (server.exitCode !== null) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    server.kill('SIGKILL');
  }
  throw new Error('no free display for Xvfb');
}

const listen = (server) => new Promise((resolve) => {
  server.listen(0, '127.0.0.1', () => resolve(server.address().port));
});

/// The provider standing in for Apple, on 127.0.0.1. `authorizations` counts each account's
/// authorizations, so the name is shared on the first one only, as Apple does.
async function startProvider(t, returnUrl) {
  const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  const jwk = { ...privateKey.export({ format: 'jwk' }), kid: 'test-key', alg: 'RS256', use: 'sig' };
  const server = (await import('node:http')).createServer();
  const port = await listen(server);
  const issuer = `http://127.0.0.1:${port}`;
  const provider = new Provider(issuer, {
    clients: [{
      client_id: servicesId,
      // The stand-in's return page is on this machine, over http: only a native client may say so.
      application_type: 'native',
      client_secret: 'the-product-server-keeps-this',
      redirect_uris: [returnUrl],
      response_types: ['code id_token'],
      grant_types: ['authorization_code', 'implicit'],
      id_token_signed_response_alg: 'RS256',
    }],
    jwks: { keys: [jwk] },
    routes: { authorization: '/auth/authorize', jwks: '/auth/keys', token: '/auth/token' },
    responseTypes: ['code id_token'],
    scopes: ['openid', 'name', 'email'],
    claims: {
      openid: ['sub', 'nonce_supported', 'real_user_status'],
      email: ['email', 'email_verified', 'is_private_email'],
      name: [],
    },
    conformIdTokenClaims: false,
    cookies: { keys: ['a test key that signs cookies'] },
    pkce: { required: () => false },
    features: { devInteractions: { enabled: true } },
    async findAccount(ctx, sub) {
      const person = people[sub];
      if (!person) return undefined;
      return {
        accountId: sub,
        async claims() {
          return { sub, email: person.email, email_verified: 'true',
            is_private_email: person.email.includes('privaterelay') ? 'true' : 'false',
            real_user_status: 2, nonce_supported: true };
        },
      };
    },
  });
  const authorizations = new Map();
  provider.use(async (ctx, next) => {
    // Apple asks for no "openid" scope and no nonce; the stand-in needs both for an id_token.
    if (ctx.path === '/auth/authorize' && ctx.method === 'GET') {
      const query = { ...ctx.query };
      const scopes = String(query.scope ?? '').split(' ').filter(Boolean);
      if (!scopes.includes('openid')) query.scope = ['openid', ...scopes].join(' ');
      query.nonce ??= 'apple-sends-none';
      ctx.query = query;
    }
    await next();
    // Apple's form post: its cancel error, and the user's name on the first authorization.
    if (typeof ctx.body === 'string' && ctx.body.includes('<title>Submitting Callback</title>')) {
      let body = ctx.body.replace(/<input type="hidden" name="error_description"[^>]*>\n?/, '')
        .replace('name="error" value="access_denied"', 'name="error" value="user_cancelled_authorize"');
      const token = /name="id_token" value="([^"]*)"/.exec(body)?.[1];
      if (token) {
        const { sub } = JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString());
        const count = (authorizations.get(sub) ?? 0) + 1;
        authorizations.set(sub, count);
        const person = people[sub];
        if (count === 1 && person) {
          const user = JSON.stringify({ name: { firstName: person.firstName, lastName: person.lastName },
            email: person.email });
          const escaped = user.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
          body = body.replace('</form>', `<input type="hidden" name="user" value="${escaped}"/>\n</form>`);
        }
      }
      ctx.body = body;
      ctx.status = 200;
    }
  });
  server.on('request', provider.callback());
  t.after(() => server.close());
  server.closeIdleConnections?.();
  return { issuer, authorizations };
}

/// Everything one sign-in needs, stopped when the test ends.
export async function startWorld(t, { display } = {}) {
  const relay = createRelayServer({ path: relayPath });
  const relayPort = await listen(relay);
  t.after(() => relay.close());
  const returnUrl = `http://127.0.0.1:${relayPort}${relayPath}`;
  const provider = await startProvider(t, returnUrl);

  const root = mkdtempSync(join(tmpdir(), 'tavori-signin-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const helper = join(root, 'TavoriNative');
  try {
    linkSync(helperPath, helper);
  } catch {
    copyFileSync(helperPath, helper);
    chmodSync(helper, 0o755);
  }
  const settings = { servicesID: servicesId, returnURL: returnUrl,
    authorizationEndpoint: `${provider.issuer}/auth/authorize` };
  writeFileSync(join(root, 'sign-in.json'), JSON.stringify(settings));

  // The system browser, as far as the helper can tell.
  const opened = join(root, 'opened');
  writeFileSync(join(root, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(join(root, 'xdg-open'), 0o755);

  const home = makeHome(t);
  const env = { ...home.env, PATH: `${root}:${process.env.PATH}` };
  if (display) env.DISPLAY = display;
  return {
    root, helper, settings, returnUrl, relayPort, provider, env,
    writeSettings(text) { writeFileSync(join(root, 'sign-in.json'), text); },
    removeSettings() { rmSync(join(root, 'sign-in.json'), { force: true }); },
    /// Starts "apple-signin" as the host does; its result is a promise of the run.
    signIn(options = {}) {
      return runHelper('apple-signin', '{}', { env, args: ['apple-signin'], timeout: 60_000, ...options,
        helper });
    },
    /// The URL the helper opened, once it has.
    async openedUrl(timeout = 20_000) {
      for (let waited = 0; waited < timeout; waited += 50) {
        if (existsSync(opened)) {
          const line = readFileSync(opened, 'utf8').split('\n')[0];
          if (line) return new URL(line);
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Error('the helper opened no URL');
    },
  };
}
