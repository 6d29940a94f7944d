"""The helper's bundle files, read as the system reads them: as property lists."""
import os
import plistlib
import unittest

BUNDLE = os.path.join(os.path.dirname(__file__), '..', '..', 'native', 'bundle')


def load(name):
    with open(os.path.join(BUNDLE, name), 'rb') as file:
        return plistlib.load(file)


class InfoPlist(unittest.TestCase):
    def test_every_key_has_its_value_and_type(self):
        info = load('Info.plist')
        expected = {
            'CFBundleExecutable': 'TavoriNative',
            'CFBundleName': 'Tavori!',
            'CFBundlePackageType': 'APPL',
            'CFBundleShortVersionString': '0.1.6',
            'CFBundleVersion': '2548',
            'LSMinimumSystemVersion': '15.0',
            'LSUIElement': True,
            'NSContactsUsageDescription': 'Choose people to add to Tavori!',
            'NSCalendarsFullAccessUsageDescription': 'Mirror your Tavori! events to Apple Calendar.',
        }
        for key, value in expected.items():
            with self.subTest(key=key):
                self.assertIn(key, info)
                self.assertIs(type(info[key]), type(value))
                self.assertEqual(info[key], value)
        # The identifier is ours to choose, but a bundle must have one.
        self.assertRegex(info['CFBundleIdentifier'], r'^[A-Za-z0-9.-]+$')
        self.assertEqual(set(info), set(expected) | {'CFBundleIdentifier'})


class Entitlements(unittest.TestCase):
    def test_contacts_and_calendars_only(self):
        self.assertEqual(load('TavoriNative.entitlements'), {
            'com.apple.security.personal-information.addressbook': True,
            'com.apple.security.personal-information.calendars': True,
        })


if __name__ == '__main__':
    unittest.main()
