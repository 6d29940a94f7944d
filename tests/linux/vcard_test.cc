/*
 * Feeds vCard files written as literals to the reader and compares the contacts that come out with
 * JSON. Contacts pass through shown, which leaves out empty text, so an expected card lists just
 * what was found. A table run through readVCards holds most cases; UTF-16 input has its own test
 * because utf16 builds its bytes at run time. The last test calls one VCardReader twice, to check
 * that nothing passes from one file to the next.
 */
#include "native/linux/vcard/vcard.h"

#include <gtest/gtest.h>

#include "native/core/json.h"

namespace tavori::linux_platform {
namespace {

/// A contact as a compact JSON value for the tables below: only the fields that are set, lists
/// as [label, value] pairs, an address as [label, street, city, state, postal code, country].
Json shown(const Contact& contact) {
  Json out = Json::object();
  // An empty string leaves its key out, so the tables cannot tell a missing field from an empty
  // one: N:;;;; shows neither family nor given.
  auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
  };
  // Unlike the single texts above, an entry stays even when label and value are both empty: a bare
  // TEL: shows as [["",""]]. The key comes with the first entry, so a contact without phone
  // numbers has no tel.
  auto list = [&](const char* key, const std::vector<LabeledValue<std::string>>& values) {
    for (const auto& entry : values) out[key].push_back({entry.label, entry.value});
  };
  text("given", contact.givenName);
  text("middle", contact.middleName);
  text("family", contact.familyName);
  text("org", contact.organizationName);
  text("title", contact.jobTitle);
  list("tel", contact.phoneNumbers);
  list("email", contact.emailAddresses);
  list("related", contact.contactRelations);
  // Empty parts are written too, because a part is known by its position alone. ADR:;;;Lyon;;;
  // shows as ["","","Lyon","","",""].
  for (const auto& entry : contact.postalAddresses) {
    const PostalAddress& a = entry.value;
    out["adr"].push_back({entry.label, a.street, a.city, a.state, a.postalCode, a.country});
  }
  return out;
}

Json shown(const std::vector<Contact>& contacts) {
  // An explicit array, so that a file without cards shows as [], as the rows with no cards expect.
  Json out = Json::array();
  for (const Contact& contact : contacts) out.push_back(shown(contact));
  return out;
}

struct Case {
  const char* intent;
  // The view ends at the first NUL of the literal, so a file with a NUL inside would need an
  // explicit length. Where a hex escape is followed by a letter such as a, the literal is split,
  // or the letter would be read as another hex digit.
  std::string_view file;
  // Raw literals leave the backslashes to Json::parse: C:\\temp has one backslash once parsed, and
  // \n in a street is a line break.
  const char* cards;
};

// Each row: what it checks, a file as address books write them, and the cards read from it.
const Case cases[] = {
    {.intent = "a 3.0 card with CRLF line ends and a name folded inside a UTF-8 sequence",
     .file = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:María González\r\n"
             "N:Gonz\xC3\r\n \xA1lez;Mar\r\n\t\xC3\xAD"
             "a;;;\r\nEND:VCARD\r\n",
     .cards = R"([{"family":"González","given":"María"}])"},

    {.intent = "a 4.0 card with LF line ends, a tel: URI, type lists and a related name",
     .file = "BEGIN:VCARD\nVERSION:4.0\nFN:Jo Berg\nN:Berg;Jo;Ann;Dr.;\n"
             "TEL;VALUE=uri;TYPE=\"voice,cell\":tel:+49-170-5550100\n"
             "EMAIL;TYPE=work;PREF=1:jo@example.com\n"
             "RELATED;TYPE=sibling;VALUE=text:Anna\n"
             "RELATED;TYPE=friend:urn:uuid:03a0e51f-d1aa-4385-8a53-e29025acd8af\n"
             "RELATED;VALUE=uri:https://example.com/people/ben\n"
             "END:VCARD\n",
     .cards =
         R"([{"family":"Berg","given":"Jo","middle":"Ann","tel":[["voice,cell","+49-170-5550100"]],
          "email":[["work","jo@example.com"]],"related":[["sibling","Anna"]]}])"},

    {.intent = "escapes in an address: commas, semicolons, line breaks and backslashes are text",
     .file = "BEGIN:VCARD\nVERSION:3.0\nN:Roe;Al;;;\n"
             "ADR;TYPE=work:;;Unit 4\\, Dock Rd\\nBuilding \\;B\\;;Cork;Co. Cork;T12 X;Ireland\n"
             "TITLE:Head of R\\&D \\\\ C:\\temp\n"
             "END:VCARD\n",
     .cards = R"([{"family":"Roe","given":"Al","title":"Head of R\\&D \\ C:\\temp",
          "adr":[["work","Unit 4, Dock Rd\nBuilding ;B;","Cork","Co. Cork","T12 X","Ireland"]]}])"},

    {.intent =
         "address parts: only a city; a post office box and an extended address after the street",
     .file = "BEGIN:VCARD\nVERSION:3.0\nN:Ng;;;;\nADR:;;;Lyon;;;\n"
             "ADR;TYPE=home:PO Box 7;Apt 3;12 Rue Neuve;Paris;;75001;France\n"
             "ADR;TYPE=home:PO Box 8;;;Nice\nEND:VCARD\n",
     .cards = R"([{"family":"Ng","adr":[["","","Lyon","","",""],
          ["home","12 Rue Neuve\nApt 3\nPO Box 7","Paris","","75001","France"],
          ["home","PO Box 8","Nice","","",""]]}])"},

    {.intent = "grouped items take the label of their group, written before or after them",
     .file = "BEGIN:VCARD\nVERSION:3.0\nN:Holm;Ida;;;\n"
             "item1.X-ABRELATEDNAMES;type=pref:Anna\nitem1.X-ABLabel:_$!<Sister>!$_\n"
             "ITEM2.X-ABLabel:Work 2\nitem2.EMAIL;type=INTERNET:ida@work.example\n"
             "item3.TEL:+46 8 123\nX-ABLabel:no group, no label\n"
             "END:VCARD\n",
     .cards = R"([{"family":"Holm","given":"Ida","related":[["_$!<Sister>!$_","Anna"]],
          "email":[["Work 2","ida@work.example"]],"tel":[["","+46 8 123"]]}])"},

    {.intent = "several cards in one file, text between them ignored",
     .file = "BEGIN:VCARD\nVERSION:3.0\nN:One;A;;;\nEND:VCARD\nnot a card\n\n"
             "BEGIN:VCARD\nVERSION:4.0\nN:Two;B;;;\nEND:VCARD\n"
             "BEGIN:VCARD\nVERSION:3.0\nN:Three;C;;;\nEND:VCARD",
     .cards = R"([{"family":"One","given":"A"},{"family":"Two","given":"B"},
         {"family":"Three","given":"C"}])"},

    {.intent = "broken lines are skipped and the card keeps the rest",
     .file =
         "BEGIN:VCARD\nVERSION:3.0\nN:Kim;Lee;;;\n"
         "this line has no colon\nTEL\n.TEL:1\nTEL;TYPE=\"cell:2\n"
         "TITLE:\xC3\x28 not UTF-8\nEMAIL:\xED\xA0\x80@surrogate\nORG:Acme;Sales\nTEL:+82 2 555\n"
         "\nEND:VCARD\n",
     .cards = R"([{"family":"Kim","given":"Lee","org":"Acme","tel":[["","+82 2 555"]]}])"},

    {.intent = "a card cut short ends at the next card or at the end of the file",
     .file = "BEGIN:VCARD\nN:Cut;A;;;\n"
             "BEGIN:VCARD\nN:Whole;B;;;\nEND:VCARD\n"
             "BEGIN:VCARD\nN:Last;C;;;\nTEL:9",
     .cards = R"([{"family":"Cut","given":"A"},{"family":"Whole","given":"B"},
         {"family":"Last","given":"C","tel":[["","9"]]}])"},

    {.intent = "quoted-printable values of older exports, soft line breaks included",
     .file =
         "BEGIN:VCARD\r\nVERSION:2.1\r\n"
         "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen;;;\r\n"
         "ADR;HOME;ENCODING=QUOTED-PRINTABLE:;;Lange Stra=C3=9Fe 1=0D=0A=\r\n"
         "Hinterhaus;Br=\r\n=C3=BChl;;;\r\n"
         "TEL;HOME;VOICE:+49 2232 1\r\nEMAIL;QUOTED-PRINTABLE:a=3Db@example.org\r\nEND:VCARD\r\n",
     .cards = R"([{"family":"Müller","given":"Jürgen","tel":[["home,voice","+49 2232 1"]],
          "email":[["","a=b@example.org"]],
          "adr":[["home","Lange Straße 1\r\nHinterhaus","Brühl","","",""]]}])"},

    {.intent = "the first N, ORG and TITLE count; names and parameters in any case",
     .file = "\xEF\xBB\xBF"
             "begin:vcard\nversion:3.0\nn:First;Name;;;\nN:Second;Name;;;\n"
             "org:Alpha;Unit\nORG:Beta\ntitle:Chief\nTITLE:Deputy\ntel;type=CELL:1\nEnd:VCard\n",
     .cards =
         R"([{"family":"First","given":"Name","org":"Alpha","title":"Chief","tel":[["cell","1"]]}])"},

    {.intent = "empty values stay, as empty entries",
     .file = "BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nTEL:\nEMAIL;TYPE=home:\nADR:;;;;;;\nEND:VCARD\n",
     .cards = R"([{"tel":[["",""]],"email":[["home",""]],"adr":[["","","","","",""]]}])"},

    {.intent = "vCard 2.1 values in a declared charset, 8-bit or quoted-printable",
     .file = "BEGIN:VCARD\r\nVERSION:2.1\r\n"
             "N;CHARSET=ISO-8859-1:M\xFCller;J\xFCrgen;;;\r\n"
             "ORG;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:Caf=E9 =80 Ltd=2E\r\n"
             "TITLE;CHARSET=utf-8:Gesch\xC3\xA4\\,ftsf\xC3\xBChrer\r\n"
             "ADR;HOME;CHARSET=cp1252;ENCODING=QUOTED-PRINTABLE:;;Stra=DFe 1;K=F6ln;;;\r\n"
             "END:VCARD\r\n",
     .cards =
         R"([{"family":"Müller","given":"Jürgen","org":"Café € Ltd.","title":"Geschä,ftsführer",
          "adr":[["home","Straße 1","Köln","","",""]]}])"},

    {.intent =
         "a multi-byte charset is decoded before the escapes: a backslash byte may end a character",
     .file =
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=SHIFT_JIS:\x83\x5C\x83\x6A\x81\x5B;\x91\xBE\x98Y;"
         ";;\r\n"
         "ORG;CHARSET=Shift_JIS;ENCODING=QUOTED-PRINTABLE:=83=5C=83=6A=81=5B\\;x\r\nEND:VCARD\r\n",
     .cards = R"([{"family":"ソニー","given":"太郎","org":"ソニー;x"}])"},

    {.intent = "a line in an unknown charset or with bytes that do not decode is skipped, strictly",
     .file = "BEGIN:VCARD\r\nVERSION:2.1\r\n"
             "N;CHARSET=US-ASCII:M\xFCller;;;;\r\nN;CHARSET=latin1:G\xF6tz;;;;\r\n"
             "TITLE;CHARSET=X-NO-SUCH-SET:Chef\r\nTITLE;CHARSET=\"UTF-16,version=1\":Chef\r\n"
             "ORG;CHARSET=ISO-8859-7:\xAE unassigned\r\nORG;CHARSET=UTF-8:\xFC not UTF-8\r\n"
             "TEL;CHARSET=ISO-8859-1:+1 555\r\nEMAIL;CHARSET=SHIFT_JIS:\x83 cut@example.com\r\n"
             "END:VCARD\r\n",
     .cards = R"([{"family":"Götz","tel":[["","+1 555"]]}])"},

    {.intent = "a nested AGENT card belongs to its card, which keeps the lines after it",
     .file = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Outer;Olga;;;\r\nAGENT:\r\n"
             "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Friday;Fred;;;\r\nTEL:111\r\nAGENT;TYPE=x: \r\n"
             "BEGIN:VCARD\r\nN:Deep;Dee;;;\r\nEND:VCARD\r\nEMAIL:fred@example.com\r\nEND:VCARD\r\n"
             "TEL;WORK:222\r\nAGENT:BEGIN:VCARD\\nN:Inline\\;In\\nEND:VCARD\r\nEMAIL:olga@example."
             "com\r\n"
             "END:VCARD\r\n"
             "BEGIN:VCARD\r\nN:Next;Nina;;;\r\nEND:VCARD\r\n",
     .cards = R"([{"family":"Outer","given":"Olga","tel":[["work","222"]],
          "email":[["","olga@example.com"]]},{"family":"Next","given":"Nina"}])"},

    {.intent = "CR CR LF line ends, folds and soft breaks included; a CR within a line stays",
     .file = "BEGIN:VCARD\r\r\nVERSION:2.1\r\r\nN:Gonz\r\r\n \xC3\xA1lez;Ana;;;\r\r\n"
             "TITLE:R\rD\r\r\nADR;ENCODING=QUOTED-PRINTABLE:;;Long=\r\r\nStreet;Town;;;\r\r\n"
             "END:VCARD\r\r\n",
     .cards = R"([{"family":"González","given":"Ana","title":"R\rD",
          "adr":[["","LongStreet","Town","","",""]]}])"},

    {.intent = "bare CR line ends, as classic Mac programs wrote them",
     .file = "BEGIN:VCARD\rVERSION:3.0\rN:Mac;Classic;;;\rTEL:1\r\rORG:Apple\r  Seed\rEND:VCARD\r"
             "BEGIN:VCARD\rN:Second;Card;;;\rEND:VCARD",
     .cards = R"([{"family":"Mac","given":"Classic","org":"Apple Seed","tel":[["","1"]]},
         {"family":"Second","given":"Card"}])"},

    {.intent = "no cards at all", .file = "", .cards = "[]"},
    {.intent = "lines outside any card",
     .file = "VERSION:3.0\nN:Lost;Soul;;;\nEND:VCARD\n",
     .cards = "[]"},
};

// A line that cannot be read costs that line and not the card, and it does not use up the place of
// a field that counts once. In the row on unknown charsets, the first N has the byte FC, which
// US-ASCII cannot decode, so the second N, in latin1, gives the family name Götz.
TEST(VCardReader, ReadsCardsAsAddressBooksWriteThem) {
  // Among these rows, a group's label may come before or after its value and in another case:
  // ITEM2.X-ABLabel stands before item2.EMAIL, item1.X-ABLabel after its name. A label can
  // therefore be settled only once the card has been read to its end.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.intent);
    // EXPECT lets the rows after a failing one run. Arrays are compared whole, so one card too
    // many fails as well. The rows write family before given while shown inserts given first, so
    // the comparison must not depend on key order.
    EXPECT_EQ(shown(readVCards(row.file)), Json::parse(row.cards));
  }
}

/// `text` as UTF-16 with a byte-order mark, in the byte order asked.
std::string utf16(std::u16string_view text, bool bigEndian) {
  // The mark is U+FEFF in the byte order of the text, and the reader is told the order in no other
  // way.
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  // Works on code units, not characters, so surrogates pass unchanged: U+1F600 goes out as D83D
  // and DE00, and the lone D800 in the test's TITLE reaches the reader as it stands.
  for (char16_t unit : text) {
    // For ü, U+00FC, high is 00 and low is FC: 00 FC in big-endian order, FC 00 in little-endian.
    auto high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
  return out;
}

TEST(VCardReader, ReadsUtf16FilesWithAByteOrderMark) {
  // The TITLE holds a lone surrogate. The ORG declares a charset its characters were never
  // bytes of; the quoted-printable ADR spells out bytes of the charset it declares.
  const std::u16string_view card =
      u"BEGIN:VCARD\r\nVERSION:2.1\r\nN:M\u00FCller;Zo\u00EB \U0001F600;;;\r\n"
      u"TITLE:lone \xD800 surrogate\r\nORG;CHARSET=ISO-8859-1:Caf\u00E9\r\n"
      u"ADR;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:;;Stra=DFe 1;;;;\r\nEND:VCARD\r\n";
  // No title is expected: the line with the lone surrogate is dropped and the rest of the card
  // stays. Café comes out right only if the charset is ignored for text already decoded from
  // UTF-16, while =DF becomes ß only if it is applied to the quoted-printable bytes.
  const Json expected = Json::parse(R"([{"family":"Müller","given":"Zoë 😀","org":"Café",
                                         "adr":[["","Straße 1","","","",""]]}])");
  struct Row {
    const char* intent;
    bool bigEndian;
    std::string_view after = {};  // bytes after the card
  };
  // The last row makes the length odd, leaving half a code unit after the card. It must neither
  // add a card nor spoil the one before it.
  const Row rows[] = {
      {.intent = "little-endian", .bigEndian = false},
      {.intent = "big-endian", .bigEndian = true},
      {.intent = "an odd byte at the end", .bigEndian = true, .after = "\x0A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    // append returns a reference to the temporary from utf16, which lives until the whole
    // expression is done, so the bytes outlast the call to readVCards.
    EXPECT_EQ(shown(readVCards(utf16(card, row.bigEndian).append(row.after))), expected);
  }
}

TEST(VCardReader, ReusedForManyFilesStartsEachCardAfresh) {
  VCardReader reader;
  std::vector<Contact> contacts;
  // Copies the contact, so the checks do not depend on how long the reader's reference stays
  // valid.
  auto keep = [&contacts](const Contact& contact) { contacts.push_back(contact); };
  // This card sets every field that shown prints, so anything left over in the reader would turn
  // up in the second contact.
  reader.read(
      "BEGIN:VCARD\nN:Full;Card;Mid;;\nORG:Org\nTITLE:T\nTEL:1\nEMAIL:e\nADR:;;s;c;;;\n"
      "RELATED;VALUE=text:R\nitem1.TEL:2\nitem1.X-ABLabel:L\nEND:VCARD\n",
      keep);
  // Uses the group item1 again, now without a label. If labels outlived their card, the number 3
  // would come out under L.
  reader.read("BEGIN:VCARD\nitem1.TEL:3\nEND:VCARD\n", keep);

  // Stops the test on a wrong count, since contacts[1] could otherwise be out of range.
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(shown(contacts[1]), Json::parse(R"({"tel":[["","3"]]})"));
}

}  // namespace
}  // namespace tavori::linux_platform
