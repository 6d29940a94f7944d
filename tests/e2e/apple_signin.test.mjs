// "apple-signin" run as the host runs it, against outcomes prepared in the simulated platform's
// state file. Replies are compared byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const binary = process.env.TAVORI_NATIVE;
const authorizationDomain = 'com.apple.AuthenticationServices.AuthorizationError';
const mismatch = '{"error":"Apple did not return a matching sign-in response."}';
const couldNotFinish =
  '{"error":"Apple sign-in couldn\u2019t finish. Check your Apple Account in System Settings, then try again."}';
const cancelled = '{"cancelled":true}';
const token = 'eyJraWQiOiJXNldjT0tCIiwiYWxnIjoiUlMyNTYifQ.eyJpc3MiOiJodHRwczovL2FwcGxlaWQifQ.c2ln';

/// Runs the helper with `signin` as the prepared outcome (none when undefined) and returns its
/// standard output after checking that it ran cleanly.
function signIn(signin, { request = '{}', stateFile } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'tavori-signin-e2e-'));
  try {
    const state = join(home, 'state');
    mkdirSync(join(state, 'tavori-native'), { recursive: true });
    const file = stateFile ?? (signin === undefined ? undefined : JSON.stringify({ signin }));
    if (file !== undefined) writeFileSync(join(state, 'tavori-native', 'platform.json'), file);
    const run = spawnSync(binary, ['apple-signin'], {
      input: request,
      env: { PATH: process.env.PATH, HOME: home, XDG_STATE_HOME: state, XDG_DATA_HOME: join(home, 'data'), TZ: 'UTC' },
      timeout: 20000,
    });
    assert.equal(run.error, undefined);
    assert.equal(run.status, 0);
    assert.equal(run.signal, null);
    assert.equal(run.stderr.length, 0, run.stderr.toString());
    return run.stdout;
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

function assertReply(stdout, expected) {
  assert.deepEqual(stdout, Buffer.from(expected, 'utf8'), `got ${stdout.toString()}`);
}

const rows = [
  ['success without a name: provider and token only',
    { credential: { appleID: true, state: 'sent', identityToken: token } },
    `{"provider":"apple","token":"${token}"}`],
  ['success with a name: fullName first',
    { credential: { appleID: true, state: 'sent', identityToken: token,
                    fullName: { namePrefix: 'Dr.', givenName: 'Mary', middleName: 'Ann', familyName: 'Jones',
                                nameSuffix: 'PhD', nickname: 'Molly' } } },
    `{"fullName":"Mary Ann Jones","provider":"apple","token":"${token}"}`],
  ['success with a name written family first',
    { credential: { appleID: true, state: 'sent', identityToken: token,
                    fullName: { givenName: '太郎', familyName: '山田' } } },
    `{"fullName":"山田太郎","provider":"apple","token":"${token}"}`],
  ['success with empty name components',
    { credential: { appleID: true, state: 'sent', identityToken: token, fullName: {} } },
    `{"fullName":"","provider":"apple","token":"${token}"}`],
  ['token bytes given as base64, with a slash escaped in the reply',
    { credential: { appleID: true, state: 'sent', identityTokenBase64: Buffer.from('a/b.c').toString('base64') } },
    '{"provider":"apple","token":"a\\/b.c"}'],
  ['token bytes that are not UTF-8',
    { credential: { appleID: true, state: 'sent', identityTokenBase64: Buffer.from([0x65, 0xff]).toString('base64') } },
    mismatch],
  ['no token', { credential: { appleID: true, state: 'sent' } }, mismatch],
  ['another kind of credential', { credential: { appleID: false, state: 'sent', identityToken: token } }, mismatch],
  ['state of another request',
    { credential: { appleID: true, state: '6F9619FF-8B86-4011-B42D-00C04FC964FF', identityToken: token } }, mismatch],
  ['no state echoed', { credential: { appleID: true, state: null, identityToken: token } }, mismatch],
  ['the user cancels the sheet', { error: { domain: authorizationDomain, code: 1001 } }, cancelled],
  ['the user closes the window', { closeWindow: true }, cancelled],
  ['authorization failed', { error: { domain: authorizationDomain, code: 1004 } }, couldNotFinish],
  ['unknown authorization error', { error: { domain: authorizationDomain, code: 1000 } }, couldNotFinish],
  ['code 1001 of another domain', { error: { domain: 'NSCocoaErrorDomain', code: 1001 } }, couldNotFinish],
  ['nothing prepared: the request is not handled', {}, couldNotFinish],
  ['no signin member', undefined, couldNotFinish],
];

for (const [intent, signin, expected] of rows) {
  test(intent, () => assertReply(signIn(signin), expected));
}

test('without a state file the request is not handled', () => {
  assertReply(signIn(undefined), couldNotFinish);
});

test('a state file that is not JSON reads as nothing prepared', () => {
  assertReply(signIn(undefined, { stateFile: '{"signin":' }), couldNotFinish);
});

test('the request object is not read', () => {
  const credential = { credential: { appleID: true, state: 'sent', identityToken: token } };
  for (const request of ['{"state":"x","provider":"google"}', 'not json', '']) {
    assertReply(signIn(credential, { request }), `{"provider":"apple","token":"${token}"}`);
  }
});

test('the reply never carries the e-mail address or the user identifier', () => {
  const email = 'mary.jones@privaterelay.example.com';
  const user = '001234.5f6e7d8c9b0a1234567890abcdef1234.0987';
  const stdout = signIn({ credential: { appleID: true, state: 'sent', identityToken: token, email, user,
                                        fullName: { givenName: 'Mary', familyName: 'Jones' } } });
  assertReply(stdout, `{"fullName":"Mary Jones","provider":"apple","token":"${token}"}`);
  const text = stdout.toString();
  assert.ok(!text.includes(email) && !text.includes('mary.jones') && !text.includes(user) && !text.includes('001234'));
});
