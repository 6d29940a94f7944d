// "contacts" run as the host runs it, on the fixture address books copied into a fresh home.
// Replies are compared byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readFileSync, statSync, symlinkSync, writeFileSync }
  from 'node:fs';
import { dirname, join } from 'node:path';
import { expectReply, fixtures, makeHome, runHelper } from './helper_run.mjs';

const books = join(fixtures, 'contacts', 'books');
const fullReply = readFileSync(join(fixtures, 'contacts', 'reply.json'), 'utf8');
const accessError = '{"error":"Allow Contacts access in System Settings to import people."}';
const readError = '{"error":"Could not read Contacts. No people have been imported."}';

/// A fresh home with the fixture books (unless `withBooks` is false), the contacts privacy entry
/// `contacts` when given, and `locale` as the user's locale.
function contactsHome(t, { contacts, withBooks = true, locale = 'en_US.UTF-8' } = {}) {
  const home = makeHome(t);
  home.env.LC_ALL = locale;
  home.books = join(home.env.XDG_DATA_HOME, 'contacts');
  if (withBooks) cpSync(books, home.books, { recursive: true });
  if (contacts !== undefined) home.setState({ privacy: { contacts } });
  return home;
}

const contacts = (home, expected) => expectReply('contacts', {}, expected, { env: home.env });

test('with access granted, every person of every book, sorted by family name', async (t) => {
  await contacts(contactsHome(t, { contacts: { status: 3 } }), fullReply);
});

test('never asked: the prompt comes first, and an answer of allow reads the books', async (t) => {
  const home = contactsHome(t, { contacts: { status: 0, prompt: 'allow' } });
  await contacts(home, fullReply);
  assert.equal(home.readState().privacy.contacts.status, 3);
});

test('never asked: an answer of deny replies the access error', async (t) => {
  const home = contactsHome(t, { contacts: { status: 0, prompt: 'deny' } });
  await contacts(home, accessError);
  assert.equal(home.readState().privacy.contacts.status, 2);
});

test('denied or restricted: the access error, without a prompt', async (t) => {
  for (const status of [1, 2]) {
    const home = contactsHome(t, { contacts: { status, prompt: 'allow' } });
    const before = statSync(home.stateFile);
    await contacts(home, accessError);
    // A prompt records its answer through the state file and its lock; neither was touched.
    const after = statSync(home.stateFile);
    assert.equal(after.ino, before.ino);
    assert.equal(after.mtimeMs, before.mtimeMs);
    assert.equal(existsSync(join(dirname(home.stateFile), '.platform.lock')), false);
  }
});

test('a large address book is written whole', async (t) => {
  // Far larger than the writer's buffer and its pieces, so every path of the writer is taken.
  const home = contactsHome(t, { contacts: { status: 3 }, withBooks: false });
  const book = join(home.books, 'many');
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
  await contacts(home, expected);
});

test('no address books at all is an empty list', async (t) => {
  await contacts(contactsHome(t, { contacts: { status: 3 }, withBooks: false }),
    '{"contacts":[],"limited":false}');
});

test('a card file that cannot be read fails the whole import', async (t) => {
  const home = contactsHome(t, { contacts: { status: 3 } });
  symlinkSync(join(home.books, 'gone.vcf'), join(home.books, 'work', 'zz.vcf'));
  await contacts(home, readError);
});

test("the order follows the user's locale", async (t) => {
  const families = async (locale) => {
    const home = contactsHome(t, { contacts: { status: 3 }, locale });
    const run = await runHelper('contacts', {}, { env: home.env });
    return JSON.parse(run.stdout).contacts.map((person) => person.familyName);
  };
  assert.deepEqual(await families('en_US.UTF-8'), ['Ábel', 'adams', 'Åström', 'Holm', 'Holm', 'Zeller']);
  assert.deepEqual(await families('sv_SE.UTF-8'), ['Ábel', 'adams', 'Holm', 'Holm', 'Zeller', 'Åström']);
});
