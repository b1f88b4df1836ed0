// ImportOssie and ExportOssie on the real quayside_server, called with
// @grpc/grpc-js and our proto loaded by @grpc/proto-loader. The server runs
// against the stand-in keel server (the sample layer, one user), so every
// token is checked by the keel server itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import grpc from '@grpc/grpc-js';
import protoLoader from '@grpc/proto-loader';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const buildDir = process.env.QUAYSIDE_BUILD_DIR;
const sanitizerEnv = { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' };

const definition = protoLoader.loadSync('ossie_service.proto', {
  includeDirs: [path.join(root, 'proto')],
  keepCase: true,
  longs: Number,
  enums: String,
  defaults: false,
  oneofs: true,
});
const OssieService = grpc.loadPackageDefinition(definition).com.quorvane.semanticlayer.ossie.OssieService;

const VALID = `version: 0.2.0.dev0
name: shop
datasets:
- name: orders
  source: public.orders
  primary_key: [id]
  fields:
  - name: id
    expression: {dialects: [{dialect: ANSI_SQL, expression: id}]}
    datatype: Integer
  - name: amount
    expression: {dialects: [{dialect: ANSI_SQL, expression: amount}]}
    datatype: Decimal
metrics:
- name: revenue
  expression: {dialects: [{dialect: ANSI_SQL, expression: SUM(orders.amount)}]}
  datatype: Decimal
`;

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Resolves with the first stdout line that matches, or rejects when the
// process ends first.
function waitForLine(child, pattern) {
  return new Promise((resolve, reject) => {
    let seen = '';
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(pattern);
      if (match) resolve(match);
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code} before printing ${pattern}: ${seen}`)));
  });
}

let keel;
let server;
let client;
let token;
let workDir;

before(async () => {
  assert.ok(buildDir, 'QUAYSIDE_BUILD_DIR must name the build directory');
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ossie-peer-'));
  const settings = {
    layers: [{ project: 'sample', layer_name: 'retail', label: 'Retail sample', platform: 'postgres',
      folder: path.join(root, 'tools/keel_server/sample/layer'), default: true }],
    users: [{ user: 'analyst', password: 'peer-test-password', owner_id: 'u-analyst', granted_domains: '*' }],
  };
  const settingsFile = path.join(workDir, 'settings.json');
  fs.writeFileSync(settingsFile, JSON.stringify(settings));

  keel = spawn(path.join(buildDir, 'tools/keel_server/quayside_keel_standin'), ['--settings', settingsFile],
    { env: sanitizerEnv, stdio: ['ignore', 'pipe', 'inherit'] });
  const [, keelUrl] = await waitForLine(keel, /keel server listening on (http:\/\/\S+)\n/);

  const login = await fetch(`${keelUrl}/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ user: 'analyst', password: 'peer-test-password' }),
  });
  assert.equal(login.status, 200);
  token = (await login.json()).token;

  const port = await freePort();
  server = spawn(path.join(buildDir, 'src/bin/quayside_server'),
    ['--keel-server-address', keelUrl, '--host', '127.0.0.1', '--port', String(port)],
    { env: sanitizerEnv, stdio: ['ignore', 'ignore', 'inherit'] });
  client = new OssieService(`127.0.0.1:${port}`, grpc.credentials.createInsecure());
  await new Promise((resolve, reject) => client.waitForReady(Date.now() + 30000,
    (error) => (error ? reject(error) : resolve())));
});

after(async () => {
  client?.close();
  for (const child of [server, keel]) {
    if (!child || child.exitCode !== null) continue;
    const exited = new Promise((resolve) => child.on('exit', resolve));
    child.kill('SIGTERM');
    await exited;
  }
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

function call(method, request, bearer) {
  const metadata = new grpc.Metadata();
  if (bearer !== undefined) metadata.set('authorization', bearer);
  return new Promise((resolve) => {
    client[method](request, metadata, { deadline: Date.now() + 30000 },
      (error, response) => resolve({ error, response }));
  });
}

test('a missing or rejected token is UNAUTHENTICATED, whatever the request holds', async () => {
  let answer = await call('ImportOssie', {});
  assert.equal(answer.error?.code, grpc.status.UNAUTHENTICATED);
  assert.equal(answer.error?.details, 'Missing or invalid authorization header');
  answer = await call('ExportOssie', { layer_reference: { project_fqn: 'sample' } }, 'Bearer not-a-token');
  assert.equal(answer.error?.code, grpc.status.UNAUTHENTICATED);
  assert.equal(answer.error?.details, 'Invalid or expired token');
});

test('a request without its required part is INVALID_ARGUMENT', async () => {
  let answer = await call('ImportOssie', { ossie_yaml: Buffer.from(VALID) }, `Bearer ${token}`);
  assert.equal(answer.error?.code, grpc.status.INVALID_ARGUMENT);
  assert.equal(answer.error?.details, "'project_context' must be provided");
  answer = await call('ExportOssie', {}, `Bearer ${token}`);
  assert.equal(answer.error?.code, grpc.status.INVALID_ARGUMENT);
  assert.equal(answer.error?.details, "'layer_reference' must be provided");
});

test('an invalid document answers OK with the failure branch and its diagnostics', async () => {
  const answer = await call('ImportOssie', {
    ossie_yaml: Buffer.from('version: 0.2.0.dev0\nname: shop\ndatasets: 7\n'),
    project_context: { platform: 'postgres' },
  }, `Bearer ${token}`);
  assert.ifError(answer.error);
  assert.equal(answer.response.result, 'failure');
  const { failure } = answer.response;
  assert.equal(failure.kind, 'FAILURE_KIND_INVALID');
  assert.ok(failure.message.length > 0);
  assert.ok(failure.diagnostics.length > 0);
  for (const diagnostic of failure.diagnostics) {
    assert.equal(diagnostic.severity, 'SEVERITY_ERROR');
    assert.ok(diagnostic.code.length > 0);
  }

  const unreadable = await call('ImportOssie', {
    ossie_yaml: Buffer.from('key: [unclosed'), project_context: {},
  }, `Bearer ${token}`);
  assert.equal(unreadable.response.result, 'failure');
  assert.equal(unreadable.response.failure.kind, 'FAILURE_KIND_UNREADABLE');
  assert.deepEqual(unreadable.response.failure.diagnostics.map((d) => d.code), ['yaml_parse_error']);
});

test('a valid document imports; the sample layer exports and imports back', async () => {
  const imported = await call('ImportOssie', {
    ossie_yaml: Buffer.from(VALID), project_context: { platform: 'postgres', database: 'shop' },
  }, `Bearer ${token}`);
  assert.ifError(imported.error);
  assert.equal(imported.response.result, 'success');
  const { success } = imported.response;
  assert.equal(success.source_version, '0.2.0.dev0');
  assert.deepEqual(success.files.map((f) => f.relative_path), ['orders.smdl']);
  assert.match(success.files[0].content, /^entity "orders" \{\n/);
  assert.equal(success.counts.entities, 1);
  assert.equal(success.counts.measures, 1);

  const exported = await call('ExportOssie', {
    layer_reference: { project_fqn: 'sample', layer_name: 'retail' },
  }, `Bearer ${token}`);
  assert.ifError(exported.error);
  assert.equal(exported.response.result, 'success');
  assert.match(exported.response.success.yaml, /^version: 0\.2\.0\.dev0\n/);
  assert.equal(exported.response.success.counts.datasets, 4);

  const back = await call('ImportOssie', {
    ossie_yaml: Buffer.from(exported.response.success.yaml), project_context: { platform: 'postgres' },
  }, `Bearer ${token}`);
  assert.equal(back.response.result, 'success');
  assert.equal(back.response.success.files.length, 4);

  const missing = await call('ExportOssie', {
    layer_reference: { project_fqn: 'sample', layer_name: 'nope' },
  }, `Bearer ${token}`);
  assert.ifError(missing.error);
  assert.equal(missing.response.result, 'failure');
  assert.equal(missing.response.failure.kind, 'FAILURE_KIND_UNREADABLE');
  assert.deepEqual(missing.response.failure.diagnostics.map((d) => d.code), ['layer_not_loaded']);
});
