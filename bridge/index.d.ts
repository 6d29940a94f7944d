// Type declarations of TamselBridge, the Node-API plug-in that drives the update framework.
// Every function must be called on the process's main thread (the Electron main process's
// JavaScript thread); from any other thread it throws "Tamsel must run on the Electron main thread.".

/** What happened, one event per framework callback; each update cycle closes with exactly one
 * of "current", "error" or "idle". */
export type TamselEventKind = 'available' | 'current' | 'downloading' | 'ready' | 'error' | 'idle';

/** The short label of an error's domain: "" when the event carries no error, "Tamsel" for the
 * framework's own errors, "URL" for transfers, "Cocoa" and "POSIX" for file system and system
 * errors, "Other" for anything else. */
export type TamselErrorDomain = '' | 'Tamsel' | 'URL' | 'Cocoa' | 'POSIX' | 'Other';

/**
 * Receives the framework's progress on a later turn of the event loop, one call per event, in
 * order; `this` is undefined and the result is ignored.
 * @param kind what happened
 * @param detail the update's display version for "available", "downloading" and "ready", else ""
 * @param domain for "error", its domain label; else ""
 * @param code for "error", the error's code (negative codes stay negative); else 0
 */
export type TamselEventCallback = (
  this: void,
  kind: TamselEventKind,
  detail: string,
  domain: TamselErrorDomain,
  code: number,
) => void;

/**
 * Starts the framework's updater with `feedUrl` (1 to 4096 UTF-8 bytes) and sends its events to
 * `onEvent`; when the framework is set to check automatically, a background check follows.
 * Pending events never keep the process alive.
 * @throws Error "Tamsel has already started." once it runs; there is no stop
 * @throws Error "Tamsel needs a feed and event callback." unless given exactly a feed and a function
 * @throws Error "Invalid Tamsel feed." for a feed that is not a string of 1 to 4096 UTF-8 bytes
 * @throws Error "Could not create Tamsel event bridge." when the event queue cannot be made
 * @throws Error "Tamsel configuration is invalid." when the updater refuses to start; a later
 * call may try again with another feed
 */
export function start(feedUrl: string, onEvent: TamselEventCallback): void;

/**
 * A user-initiated update check, with the framework's own user interface; its outcome arrives
 * as events.
 * @throws Error "Tamsel is not running." before a successful `start`
 */
export function check(): void;

/**
 * Installs the downloaded update at once when the framework has offered that ("ready", until
 * that update cycle closes); otherwise the same as `check()`.
 * @throws Error "Tamsel is not running." before a successful `start`
 */
export function install(): void;
