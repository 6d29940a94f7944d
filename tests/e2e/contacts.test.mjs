// "contacts" run as the host runs it, on the fixture address books copied into a fresh home.
// Replies are compared byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync,
  writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const native = process.env.TAVORI_NATIVE;
const fixtures = join(process.env.TAVORI_FIXTURES, 'contacts');
const fullReply = readFileSync(join(fixtures, 'reply.json'));
const accessError = '{"error":"Allow Contacts access in System Settings to import people."}';
const readError = '{"error":"Could not read Contacts. No people have been imported."}';

/// A home of its own holding the fixture books (unless `books` is false) and, when `contacts`
/// is given, the simulated platform's contacts privacy entry.
function makeHome(t, { contacts, books = true, locale = 'en_US.UTF-8' } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'contacts-e2e-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const env = {
    PATH: process.env.PATH,
    HOME: root,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_STATE_HOME: join(root, 'state'),
    TZ: 'UTC',
    LC_ALL: locale,
  };
  const stateFolder = join(env.XDG_STATE_HOME, 'tavori-native');
  const stateFile = join(stateFolder, 'platform.json');
  mkdirSync(stateFolder, { recursive: true });
  if (contacts !== undefined) writeFileSync(stateFile, JSON.stringify({ privacy: { contacts } }));
  const booksFolder = join(env.XDG_DATA_HOME, 'contacts');
  if (books) cpSync(join(fixtures, 'books'), booksFolder, { recursive: true });
  return { env, stateFolder, stateFile, booksFolder };
}

/// Runs "contacts" with an empty request and checks what the host relies on of every run.
function runContacts(home) {
  const run = spawnSync(native, ['contacts'], { input: '{}', env: home.env, timeout: 10000 });
  assert.equal(run.status, 0);
  assert.equal(run.signal, null);
  assert.equal(run.stderr.toString(), '');
  return run.stdout;
}

function expectReply(home, expected) {
  const stdout = runContacts(home);
  assert.deepEqual(stdout, Buffer.from(expected), `got ${stdout}`);
}

test('with access granted, every person of every book, sorted by family name', (t) => {
  expectReply(makeHome(t, { contacts: { status: 3 } }), fullReply);
});

test('never asked: the prompt comes first, and an answer of allow reads the books', (t) => {
  const home = makeHome(t, { contacts: { status: 0, prompt: 'allow' } });
  expectReply(home, fullReply);
  assert.equal(JSON.parse(readFileSync(home.stateFile, 'utf8')).privacy.contacts.status, 3);
});

test('never asked: an answer of deny replies the access error', (t) => {
  const home = makeHome(t, { contacts: { status: 0, prompt: 'deny' } });
  expectReply(home, accessError);
  assert.equal(JSON.parse(readFileSync(home.stateFile, 'utf8')).privacy.contacts.status, 2);
});

test('denied or restricted: the access error, without a prompt', (t) => {
  for (const status of [1, 2]) {
    const home = makeHome(t, { contacts: { status, prompt: 'allow' } });
    const before = statSync(home.stateFile);
    expectReply(home, accessError);
    // A prompt records its answer through the state file and its lock; neither was touched.
    const after = statSync(home.stateFile);
    assert.equal(after.ino, before.ino);
    assert.equal(after.mtimeMs, before.mtimeMs);
    assert.equal(existsSync(join(home.stateFolder, '.platform.lock')), false);
  }
});

test('a large address book is written whole', (t) => {
  // Far larger than the writer's buffer and its pieces, so every path of the writer is taken.
  const home = makeHome(t, { contacts: { status: 3 }, books: false });
  const book = join(home.booksFolder, 'many');
  mkdirSync(book, { recursive: true });
  const people = [];
  for (let i = 1500; i >= 1; i--) {
    const family = `Family${String(i).padStart(4, '0')}`;
    const street = `${i} Ringstraße, Hinterhaus ${'x'.repeat(i % 200)}`;
    writeFileSync(join(book, `${i}.vcf`),
      `BEGIN:VCARD\r\nVERSION:3.0\r\nN:${family};Jürgen;;;\r\nTEL:+49 ${i}\r\n` +
      `EMAIL:p${i}@example.org\r\nADR:;;${street.replace(',', '\\,')};Köln;;50667;DE\r\nEND:VCARD\r\n`);
    people.unshift({ addresses: [{ city: 'Köln', country: 'DE', postalCode: '50667', state: '', street }],
      emails: [`p${i}@example.org`], familyName: family, givenName: 'Jürgen', jobTitle: '',
      middleName: '', organization: '', phones: [`+49 ${i}`], relations: [] });
  }
  const expected = JSON.stringify({ contacts: people, limited: false });
  assert.ok(expected.length > 2 * 256 * 1024, `only ${expected.length} bytes`);
  expectReply(home, expected);
});

test('no address books at all is an empty list', (t) => {
  expectReply(makeHome(t, { contacts: { status: 3 }, books: false }), '{"contacts":[],"limited":false}');
});

test('a card file that cannot be read fails the whole import', (t) => {
  const home = makeHome(t, { contacts: { status: 3 } });
  symlinkSync(join(home.booksFolder, 'gone.vcf'), join(home.booksFolder, 'work', 'zz.vcf'));
  expectReply(home, readError);
});

test("the order follows the user's locale", (t) => {
  const families = (locale) => JSON.parse(runContacts(makeHome(t, { contacts: { status: 3 }, locale })))
    .contacts.map((person) => person.familyName);
  assert.deepEqual(families('en_US.UTF-8'), ['Ábel', 'adams', 'Åström', 'Holm', 'Holm', 'Zeller']);
  assert.deepEqual(families('sv_SE.UTF-8'), ['Ábel', 'adams', 'Holm', 'Holm', 'Zeller', 'Åström']);
});
