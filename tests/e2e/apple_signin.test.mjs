// "apple-signin" run as the host runs it, against outcomes prepared in the simulated platform's
// state file. Replies are compared byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, runHelper } from './helper_run.mjs';

const authorizationDomain = 'com.apple.AuthenticationServices.AuthorizationError';
const mismatch = '{"error":"Apple did not return a matching sign-in response."}';
const couldNotFinish =
  '{"error":"Apple sign-in couldn\u2019t finish. Check your Apple Account in System Settings, then try again."}';
const cancelled = '{"cancelled":true}';
const token = 'eyJraWQiOiJXNldjT0tCIiwiYWxnIjoiUlMyNTYifQ.eyJpc3MiOiJodHRwczovL2FwcGxlaWQifQ.c2ln';

/// Runs "apple-signin" in a fresh home with `signin` as the prepared outcome (no state file when
/// undefined, `stateFile` as the file's text when given), checks the host's contract and the
/// reply's bytes, and returns the reply.
async function expectSignIn(t, signin, expected, { request = '{}', stateFile } = {}) {
  const home = makeHome(t);
  if (stateFile !== undefined) {
    mkdirSync(join(home.env.XDG_STATE_HOME, 'tavori-native'), { recursive: true });
    writeFileSync(home.stateFile, stateFile);
  } else if (signin !== undefined) {
    home.setState({ signin });
  }
  const run = await runHelper('apple-signin', request, { env: home.env });
  assert.equal(run.status, 0);
  assert.equal(run.signal, null);
  assert.equal(run.stderr, '');
  assert.deepEqual(run.stdoutBytes, Buffer.from(expected, 'utf8'), `got ${run.stdout}`);
  return run.stdout;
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
  ['no state file: the request is not handled', undefined, couldNotFinish],
];

for (const [intent, signin, expected] of rows) {
  test(intent, (t) => expectSignIn(t, signin, expected));
}

test('a state file that is not JSON reads as nothing prepared', (t) =>
  expectSignIn(t, undefined, couldNotFinish, { stateFile: '{"signin":' }));

test('the request object is not read', async (t) => {
  const credential = { credential: { appleID: true, state: 'sent', identityToken: token } };
  for (const request of ['{"state":"x","provider":"google"}', 'not json', '']) {
    await expectSignIn(t, credential, `{"provider":"apple","token":"${token}"}`, { request });
  }
});

test('the reply never carries the e-mail address or the user identifier', async (t) => {
  const email = 'mary.jones@privaterelay.example.com';
  const user = '001234.5f6e7d8c9b0a1234567890abcdef1234.0987';
  const text = await expectSignIn(t,
    { credential: { appleID: true, state: 'sent', identityToken: token, email, user,
                    fullName: { givenName: 'Mary', familyName: 'Jones' } } },
    `{"fullName":"Mary Jones","provider":"apple","token":"${token}"}`);
  assert.ok(!text.includes(email) && !text.includes('mary.jones') && !text.includes(user) && !text.includes('001234'));
});
