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

test('cards of old phones and other programs: charsets, UTF-16, agents, CR line ends', async (t) => {
  const home = contactsHome(t, { contacts: { status: 3 }, withBooks: false });
  const book = join(home.books, 'phone');
  mkdirSync(book, { recursive: true });
  // A vCard 2.1 export in windows-1252, quoted-printable, with the CR CR LF line ends of a file
  // copied once too often in text mode, and an agent whose card sits inside the person's.
  writeFileSync(join(book, 'a.vcf'), Buffer.concat([
    Buffer.from('BEGIN:VCARD\r\r\nVERSION:2.1\r\r\n' +
      'N;CHARSET=windows-1252;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen;;;\r\r\n' +
      'AGENT:\r\r\nBEGIN:VCARD\r\r\nN:Assistent;Anna;;;\r\r\n' +
      'TEL:+49 1\r\r\nEND:VCARD\r\r\nTEL;WORK:+49 2\r\r\nORG;CHARSET=ISO-8859-1:'),
    Buffer.from([0x42, 0xE4, 0x63, 0x6B, 0x65, 0x72, 0x65, 0x69]), // "Bäckerei" in ISO-8859-1
    Buffer.from('\r\r\nEND:VCARD\r\r\n'),
  ]));
  // Shift_JIS, whose second byte of ソ is a backslash, in a file of bare CR line ends.
  writeFileSync(join(book, 'b.vcf'), Buffer.concat([
    Buffer.from('BEGIN:VCARD\rVERSION:2.1\rN;CHARSET=SHIFT_JIS:'),
    Buffer.from([0x83, 0x5C, 0x83, 0x6A, 0x81, 0x5B]),
    Buffer.from(';Taro;;;\rEND:VCARD\r'),
  ]));
  // UTF-16 with a byte-order mark, as some desktop programs export.
  writeFileSync(join(book, 'c.vcf'), Buffer.concat([Buffer.from([0xFF, 0xFE]),
    Buffer.from('BEGIN:VCARD\r\nVERSION:3.0\r\nN:Øster;Åse;;;\r\nEMAIL:ase@example.no\r\n' +
      'END:VCARD\r\n', 'utf16le')]));
  const person = (fields) => ({ addresses: [], emails: [], familyName: '', givenName: '',
    jobTitle: '', middleName: '', organization: '', phones: [], relations: [], ...fields });
  await contacts(home, JSON.stringify({ contacts: [
    person({ familyName: 'Müller', givenName: 'Jürgen', organization: 'Bäckerei',
      phones: ['+49 2'] }),
    person({ familyName: 'Øster', givenName: 'Åse', emails: ['ase@example.no'] }),
    person({ familyName: 'ソニー', givenName: 'Taro' }),
  ], limited: false }));
});

test('a card with 20,000 labelled values is read whole, with the other cards', async (t) => {
  // How long it takes is measured by bench/contacts_bench; here only that nothing is lost.
  const home = contactsHome(t, { contacts: { status: 3 } });
  const count = 20000;
  const lines = ['BEGIN:VCARD', 'VERSION:3.0', 'N:Many;Labels;;;'];
  const phones = [];
  for (let i = 0; i < count; i++) {
    lines.push(`item${i}.X-ABLabel:label ${i} ${'x'.repeat(400)}`, `item${i}.TEL:+1 555 ${i}`);
    phones.push(`+1 555 ${i}`);
  }
  lines.push('END:VCARD', '');
  writeFileSync(join(home.books, 'work', 'many.vcf'), lines.join('\r\n'));
  const run = await runHelper('contacts', {}, { env: home.env });
  assert.equal(run.stderr, '');
  const reply = JSON.parse(run.stdout);
  const all = JSON.parse(fullReply).contacts;
  assert.equal(reply.contacts.length, all.length + 1);
  assert.deepEqual(reply.contacts.find((person) => person.familyName === 'Many').phones, phones);
  assert.deepEqual(reply.contacts.filter((person) => person.familyName !== 'Many'), all);
});
