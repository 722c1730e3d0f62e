// A small OFREP edge server for kestrune's tests: it evaluates a flagd flag
// set with flagd's own evaluation engine, so tests see real targeting and
// fractional splits instead of canned answers.
//
//   node ofrep_server.mjs [--auth-token KEY] [--port N] [--verbose] FLAGS.json
//
// It listens on 127.0.0.1 (port 0, the default, picks a free port), prints
// "listening 127.0.0.1:PORT" as its first line on stdout and nothing else
// there. It exits on SIGTERM or SIGINT and when its stdin closes, so a test
// that dies cannot leave it running. README.md describes the answers.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { FlagdCore } from '@openfeature/flagd-core';

const SINGLE_PREFIX = '/ofrep/v1/evaluate/flags/';
const BULK_PATH = '/ofrep/v1/evaluate/flags';
const MAX_BODY_BYTES = 1 << 20;

function usage(message) {
  process.stderr.write(`ofrep_server: ${message}\n`);
  process.stderr.write('usage: node ofrep_server.mjs [--auth-token KEY] [--port N] [--verbose] FLAGS.json\n');
  process.exit(2);
}

function parseArguments(argv) {
  const options = { authToken: null, port: 0, verbose: false, flagsFile: null };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--auth-token' || arg === '--port') {
      if (i + 1 >= argv.length) usage(`${arg} needs a value`);
      const value = argv[++i];
      if (arg === '--auth-token') {
        if (value === '') usage('--auth-token must not be empty');
        options.authToken = value;
      } else {
        if (!/^\d+$/.test(value) || Number(value) > 65535) usage(`invalid port '${value}'`);
        options.port = Number(value);
      }
    } else if (arg === '--verbose') {
      options.verbose = true;
    } else if (arg.startsWith('-')) {
      usage(`unknown option ${arg}`);
    } else if (options.flagsFile === null) {
      options.flagsFile = arg;
    } else {
      usage('only one flag-set file');
    }
  }
  if (options.flagsFile === null) usage('a flag-set file is required');
  return options;
}

function makeLogger(verbose) {
  const write = (level) => (...args) => {
    if (verbose) process.stderr.write(`ofrep_server ${level}: ${args.map(String).join(' ')}\n`);
  };
  // The engine's debug lines repeat whole schema reports: never worth showing.
  return { error: write('error'), warn: write('warn'), info: write('info'), debug: () => {} };
}

// True when the rule holds a fractional split that buckets by the targeting
// key (no explicit bucketing expression first). Shared rules under
// $evaluators are followed through their {"$ref": NAME} uses.
function bucketsByTargetingKey(rule, evaluators, seen = new Set()) {
  if (rule === null || typeof rule !== 'object') return false;
  if (Array.isArray(rule)) return rule.some((item) => bucketsByTargetingKey(item, evaluators, seen));
  for (const [name, args] of Object.entries(rule)) {
    if (name === '$ref' && typeof args === 'string') {
      if (seen.has(args) || !(args in evaluators)) continue;
      seen.add(args);
      if (bucketsByTargetingKey(evaluators[args], evaluators, seen)) return true;
    } else if (name === 'fractional' && Array.isArray(args) && args.length > 0 && Array.isArray(args[0])) {
      return true;
    } else if (bucketsByTargetingKey(args, evaluators, seen)) {
      return true;
    }
  }
  return false;
}

function loadFlagSet(path, logger) {
  let text;
  try {
    text = readFileSync(path, 'utf8');
  } catch (err) {
    throw new Error(`cannot read ${path}: ${err.message}`);
  }
  let document;
  try {
    document = JSON.parse(text);
  } catch (err) {
    throw new Error(`${path} is not JSON: ${err.message}`);
  }
  if (document === null || typeof document !== 'object' || typeof document.flags !== 'object' || document.flags === null) {
    throw new Error(`${path} has no "flags" object`);
  }
  const core = new FlagdCore(undefined, logger);
  core.setConfigurations(text);
  const evaluators = document.$evaluators ?? {};
  const needsTargetingKey = new Set();
  for (const [key, flag] of Object.entries(document.flags)) {
    if (bucketsByTargetingKey(flag?.targeting, evaluators)) needsTargetingKey.add(key);
  }
  return { core, needsTargetingKey };
}

function hasTargetingKey(context) {
  return typeof context.targetingKey === 'string' && context.targetingKey !== '';
}

// One flag's answer: { status, body } with the OFREP success or error shape.
function evaluateFlag(flagSet, key, context) {
  const flag = flagSet.core.getFlag(key);
  if (flag === undefined) {
    return { status: 404, body: { key, errorCode: 'FLAG_NOT_FOUND', errorDetails: `flag '${key}' not found` } };
  }
  if (flag.state === 'DISABLED') {
    return { status: 404, body: { key, errorCode: 'FLAG_NOT_FOUND', errorDetails: `flag '${key}' is disabled` } };
  }
  if (flagSet.needsTargetingKey.has(key) && !hasTargetingKey(context)) {
    return {
      status: 400,
      body: { key, errorCode: 'TARGETING_KEY_MISSING', errorDetails: `flag '${key}' needs a targetingKey in the context` },
    };
  }
  let result;
  try {
    result = flag.evaluate(context);
  } catch (err) {
    return { status: 400, body: { key, errorCode: 'GENERAL', errorDetails: `evaluation failed: ${err.message}` } };
  }
  if (result.reason === 'ERROR') {
    return { status: 400, body: { key, errorCode: result.errorCode ?? 'GENERAL', errorDetails: result.errorMessage ?? '' } };
  }
  const body = { key };
  // A flag without a default variant that no rule matched has no value: the
  // caller keeps its own default.
  if (result.value !== undefined) body.value = result.value;
  body.reason = result.reason;
  if (result.variant !== undefined) body.variant = result.variant;
  body.metadata = result.flagMetadata ?? {};
  return { status: 200, body };
}

function evaluateAll(flagSet, context) {
  const flags = [];
  for (const [key, flag] of flagSet.core.getFlags()) {
    if (flag.state === 'DISABLED') continue;
    flags.push(evaluateFlag(flagSet, key, context).body);
  }
  return { flags, metadata: flagSet.core.getFlagSetMetadata() };
}

function send(response, status, body, headers = {}) {
  const text = body === undefined ? '' : JSON.stringify(body);
  const all = { ...headers };
  if (body !== undefined) all['Content-Type'] = 'application/json';
  all['Content-Length'] = Buffer.byteLength(text);
  response.writeHead(status, all);
  response.end(text);
}

// The evaluation context from a request body: {"context": {...}}, where a
// blank body or a missing context counts as an empty context.
function readContext(raw) {
  if (raw.trim() === '') return { context: {} };
  let body;
  try {
    body = JSON.parse(raw);
  } catch (err) {
    return { error: `request body is not JSON: ${err.message}` };
  }
  if (body === null || typeof body !== 'object' || Array.isArray(body)) {
    return { error: 'request body must be a JSON object' };
  }
  if (body.context === undefined) return { context: {} };
  if (body.context === null || typeof body.context !== 'object' || Array.isArray(body.context)) {
    return { error: 'context must be a JSON object' };
  }
  return { context: body.context };
}

// No Authorization header (or not a bearer one) is 401; a bearer with the
// wrong key is 403.
function authorizationFailure(request, authToken) {
  if (authToken === null) return null;
  const header = request.headers.authorization;
  const match = typeof header === 'string' ? /^Bearer (.+)$/.exec(header) : null;
  if (!match) return { status: 401, body: { errorDetails: 'missing bearer token' } };
  if (match[1] !== authToken) return { status: 403, body: { errorDetails: 'key not accepted' } };
  return null;
}

// The flag key of a single-flag path: exactly one percent-encoded segment.
function singleFlagKey(path) {
  if (!path.startsWith(SINGLE_PREFIX)) return { none: true };
  const segment = path.slice(SINGLE_PREFIX.length);
  if (segment === '' || segment.includes('/')) return { none: true };
  try {
    return { key: decodeURIComponent(segment) };
  } catch {
    return { error: `flag key '${segment}' is not valid percent-encoding` };
  }
}

function handle(flagSet, options, request, response, raw) {
  const path = request.url.split('?', 1)[0];
  const single = path === BULK_PATH ? null : singleFlagKey(path);
  if (single !== null && single.none) {
    send(response, 404, { errorDetails: `no such path ${path}` });
    return;
  }
  if (request.method !== 'POST') {
    send(response, 405, { errorDetails: `${request.method} not allowed` }, { Allow: 'POST' });
    return;
  }
  const denied = authorizationFailure(request, options.authToken);
  if (denied) {
    send(response, denied.status, denied.body);
    return;
  }
  if (single !== null && single.error) {
    send(response, 400, { errorCode: 'GENERAL', errorDetails: single.error });
    return;
  }
  const { context, error } = readContext(raw);
  if (error) {
    const body = { errorCode: 'INVALID_CONTEXT', errorDetails: error };
    send(response, 400, single === null ? body : { key: single.key, ...body });
    return;
  }
  if (single !== null) {
    const { status, body } = evaluateFlag(flagSet, single.key, context);
    send(response, status, body);
    return;
  }
  const answer = evaluateAll(flagSet, context);
  const etag = `"${createHash('sha256').update(JSON.stringify(answer)).digest('hex').slice(0, 32)}"`;
  if (request.headers['if-none-match'] === etag) {
    send(response, 304, undefined, { ETag: etag });
    return;
  }
  send(response, 200, answer, { ETag: etag });
}

function main() {
  const options = parseArguments(process.argv.slice(2));
  let flagSet;
  try {
    flagSet = loadFlagSet(options.flagsFile, makeLogger(options.verbose));
  } catch (err) {
    process.stderr.write(`ofrep_server: ${err.message}\n`);
    process.exit(1);
  }

  const server = createServer((request, response) => {
    const chunks = [];
    let size = 0;
    let tooLarge = false;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) tooLarge = true;
      else chunks.push(chunk);
    });
    request.on('end', () => {
      if (tooLarge) {
        send(response, 413, { errorDetails: 'request body too large' });
        return;
      }
      try {
        handle(flagSet, options, request, response, Buffer.concat(chunks).toString('utf8'));
      } catch (err) {
        send(response, 500, { errorDetails: `internal error: ${err.message}` });
      }
      if (options.verbose) {
        process.stderr.write(`ofrep_server: ${request.method} ${request.url} -> ${response.statusCode}\n`);
      }
    });
  });

  const stop = () => {
    server.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  // The test that started us holds our stdin: when it goes away, so do we.
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();

  server.on('error', (err) => {
    process.stderr.write(`ofrep_server: ${err.message}\n`);
    process.exit(1);
  });
  server.listen(options.port, '127.0.0.1', () => {
    process.stdout.write(`listening 127.0.0.1:${server.address().port}\n`);
  });
}

main();
