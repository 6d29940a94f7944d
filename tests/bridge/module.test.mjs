// The module as a file and as the host loads it: what it exports, where it finds the framework,
// and the three functions it defines.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';

import { layout } from './support/scenario.mjs';

const underTest = path.join(layout, 'bridge', 'TamselBridge.node');

test('the module under test is the built module', () => {
  assert.ok(process.env.TAMSEL_BRIDGE_MODULE, 'TAMSEL_BRIDGE_MODULE names the built module');
  assert.ok(readFileSync(underTest).equals(readFileSync(process.env.TAMSEL_BRIDGE_MODULE)));
});

test('the built module\'s folder is the tamsel-bridge package', () => {
  const folder = path.dirname(process.env.TAMSEL_BRIDGE_MODULE);
  const manifest = JSON.parse(readFileSync(path.join(folder, 'package.json'), 'utf8'));
  assert.equal(manifest.name, 'tamsel-bridge');
  assert.equal(createRequire(import.meta.url).resolve(folder), process.env.TAMSEL_BRIDGE_MODULE);
  const types = readFileSync(path.join(folder, manifest.types), 'utf8');
  assert.ok(types.includes('export function install(): void;'));
});

test('only the two Node-API entry points are exported', () => {
  const symbols = execFileSync('nm', ['-D', '--defined-only', '--format=just-symbols', underTest],
    { encoding: 'utf8' });
  assert.deepEqual(symbols.split('\n').filter(Boolean).sort(), [
    'napi_register_module_v1',
    'node_api_module_get_api_version_v1',
  ]);
});

test('the framework is found only in Frameworks next to the module\'s folder', () => {
  const dynamic = execFileSync('readelf', ['-d', underTest], { encoding: 'utf8' });
  const entries = dynamic.matchAll(/\((?:RPATH|RUNPATH)\)\s+Library (?:rpath|runpath): \[(.*)\]/g);
  const paths = [...entries].map((m) => m[1]);
  assert.deepEqual(paths, ['$ORIGIN/../Frameworks']);
  assert.match(dynamic, /\(NEEDED\)\s+Shared library: \[libtamsel\.so\]/);
});

test('exports start, check and install as plain methods, in that order', () => {
  const bridge = createRequire(import.meta.url)(underTest);
  assert.deepEqual(Reflect.ownKeys(bridge), ['start', 'check', 'install']);
  for (const name of ['start', 'check', 'install']) {
    const { value, ...attributes } = Object.getOwnPropertyDescriptor(bridge, name);
    assert.equal(typeof value, 'function', name);
    // napi_default: neither writable, nor enumerable, nor configurable.
    const plain = { writable: false, enumerable: false, configurable: false };
    assert.deepEqual(attributes, plain, name);
  }
});

test('loading the module again in the same environment keeps the host alive', () => {
  // Each load registers the clean-up hook again; Node aborts the process on a duplicate.
  const child = spawnSync(process.execPath, ['-e', `
    const [first, second] = [{ exports: {} }, { exports: {} }];
    process.dlopen(first, process.argv[1]);
    process.dlopen(second, process.argv[1]);
    try { second.exports.check(); } catch (error) { console.log(error.message); }`, underTest],
    { encoding: 'utf8' });
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, 'Tamsel is not running.\n');
});
