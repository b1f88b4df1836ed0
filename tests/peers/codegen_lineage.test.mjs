// GenerateSql and GetLineage on the real quayside_server, called with
// @grpc/grpc-js and our protos loaded by @grpc/proto-loader. The stand-in
// keel server (tools/keel_server) serves the lineage fixture layer and
// validates the token a login handed out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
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

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function load(file) {
  const pkg = protoLoader.loadSync(file, {
    keepCase: true, longs: String, enums: Number, defaults: false, oneofs: true,
    includeDirs: [path.join(root, 'proto')],
  });
  return grpc.loadPackageDefinition(pkg).com.quorvane.semanticlayer;
}

const { CodegenService } = load('codegen_service.proto').codegen;
const { LineageService } = load('lineage_service.proto').lineage;

let keel, server, state, token, codegen, lineage, address;

async function waitForLine(child, pattern) {
  let out = '';
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(pattern);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code}`)));
  });
}

before(async () => {
  assert.ok(buildDir, 'QUAYSIDE_BUILD_DIR must name the build directory');
  state = fs.mkdtempSync(path.join(os.tmpdir(), 'quayside-peers-'));
  const password = randomBytes(12).toString('hex');
  fs.writeFileSync(path.join(state, 'settings.json'), JSON.stringify({
    layers: [{ project: 'shop', layer_name: 'main', label: 'Shop', platform: 'postgres',
      folder: path.join(root, 'tests/metadata_lineage/fixtures/layer'), default: true }],
    users: [{ user: 'peer', password, owner_id: 'u-peer', granted_domains: '*', tenants: {} }],
  }), { mode: 0o600 });
  const env = { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' };
  keel = spawn(path.join(buildDir, 'tools/keel_server/quayside_keel_standin'),
    ['--settings', path.join(state, 'settings.json')], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const keelAddress = await waitForLine(keel, /keel server listening on (\S+)/);
  const login = await fetch(`${keelAddress}/auth/login`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ user: 'peer', password }),
  });
  assert.equal(login.status, 200);
  token = (await login.json()).token;

  const port = await freePort();
  address = `127.0.0.1:${port}`;
  server = spawn(path.join(buildDir, 'src/bin/quayside_server'),
    ['--keel-server-address', keelAddress, '--host', '127.0.0.1', '--port', String(port)],
    { env, stdio: ['ignore', 'ignore', 'ignore'] });
  codegen = new CodegenService(address, grpc.credentials.createInsecure());
  lineage = new LineageService(address, grpc.credentials.createInsecure());
  await new Promise((resolve, reject) => codegen.waitForReady(Date.now() + 30000, (e) => (e ? reject(e) : resolve())));
});

after(() => {
  codegen?.close();
  lineage?.close();
  server?.kill('SIGTERM');
  keel?.kill('SIGTERM');
  if (state) fs.rmSync(state, { recursive: true, force: true });
});

function bearer(value = `Bearer ${token}`) {
  const metadata = new grpc.Metadata();
  if (value !== null) metadata.add('authorization', value);
  return metadata;
}

function call(client, method, request, metadata = bearer()) {
  return new Promise((resolve) => {
    client[method](request, metadata, { deadline: Date.now() + 20000 }, (error, response) => resolve({ error, response }));
  });
}

test('GenerateSql answers the generated text', async () => {
  const { error, response } = await call(codegen, 'GenerateSql', {
    query: {
      dimensions: [{ entity: 'orders', field: 'region' }, { entity: 'products', field: 'category', alias: 'cat' }],
      measures: [{ entity: 'orders', field: 'revenue', alias: 'total' }, { entity: 'orders', field: 'order_count' }],
      filters: [
        { condition: { field: { entity: 'orders', field: 'status' }, operator: { equals: { values: ['shipped'] } } } },
        { or: { filters: [
          { condition: { field: { entity: 'products', field: 'category' }, operator: { starts_with: { values: ["Men's"] } } } },
          { condition: { field: { entity: 'orders', field: 'region' }, operator: { equals: { values: ['EU', 'UK'] } } } },
        ] } },
      ],
      order_by: [{ field: { entity: 'orders', field: 'revenue' }, desc: true }, { field: { entity: 'orders', field: 'region' } }],
      limit: { fetch: 10, skip: 20 },
    },
  });
  assert.equal(error, null);
  assert.equal(response.sql, [
    'SELECT orders.region, products.category AS cat, MEASURE(orders.revenue) AS total, MEASURE(orders.order_count)',
    'FROM orders CROSS JOIN products',
    "WHERE (orders.status = 'shipped' AND (products.category LIKE 'Men''s%' OR orders.region IN ('EU', 'UK')))",
    'GROUP BY 1, 2',
    'ORDER BY MEASURE(orders.revenue) DESC, orders.region',
    'LIMIT 10 OFFSET 20',
  ].join('\n'));
});

test('GenerateSql refusals: credentials first, then the request', async () => {
  const query = { dimensions: [{ entity: 'o', field: 'a' }] };
  const cases = [
    [bearer(null), { query }, grpc.status.UNAUTHENTICATED, 'Missing or invalid authorization header'],
    [bearer(`bearer ${token}`), { query }, grpc.status.UNAUTHENTICATED, 'Missing or invalid authorization header'],
    [bearer('Bearer not-a-token'), { query }, grpc.status.UNAUTHENTICATED, 'Invalid or expired token'],
    [bearer(), { layer_reference: { project_fqn: 'shop' } }, grpc.status.INVALID_ARGUMENT, "'query' must be provided"],
    [bearer(), { query: { ...query, filters: [{}] } }, grpc.status.INVALID_ARGUMENT, 'FilterItem must have a filter set'],
    [bearer(), { query: { ...query, order_by: [{ desc: true }] } }, grpc.status.INVALID_ARGUMENT, 'OrderByItem must have a field'],
    [bearer(), { query: {} }, grpc.status.INTERNAL,
      'Failed to generate SQL: SQL generation error: Query must have at least one dimension or measure'],
  ];
  for (const [metadata, request, code, details] of cases) {
    const { error } = await call(codegen, 'GenerateSql', request, metadata);
    assert.equal(error?.code, code, details);
    assert.equal(error?.details, details);
  }
});

test('malformed request bodies are refused before the token check', async () => {
  const raw = new grpc.Client(address, grpc.credentials.createInsecure());
  const send = (method, bytes) => new Promise((resolve) => {
    raw.makeUnaryRequest(method, (b) => b, (b) => b, bytes, bearer(null), (error) => resolve(error));
  });
  try {
    for (const method of ['/com.quorvane.semanticlayer.codegen.CodegenService/GenerateSql',
      '/com.quorvane.semanticlayer.lineage.LineageService/GetLineage']) {
      const error = await send(method, Buffer.from([0x08, 0x01]));
      assert.equal(error?.code, grpc.status.INTERNAL, method);
      const truncated = await send(method, Buffer.from([0x0a, 0x05, 0x01]));
      assert.equal(truncated?.code, grpc.status.INTERNAL, method);
    }
    const other = await send('/com.quorvane.semanticlayer.lineage.LineageService/Other', Buffer.alloc(0));
    assert.equal(other?.code, grpc.status.UNIMPLEMENTED);
  } finally {
    raw.close();
  }
});

test('GetLineage of the whole layer and from selectors', async () => {
  const layer_reference = { project_fqn: 'shop', layer_name: 'main' };
  const whole = await call(lineage, 'GetLineage', { layer_reference, layer_lineage: {} });
  assert.equal(whole.error, null);
  assert.deepEqual(whole.response.roots ?? [], []);
  assert.equal(whole.response.direction ?? 0, 0);
  const ids = whole.response.nodes.map((n) => n.id);
  assert.deepEqual(ids.slice(0, 4), ['entity:customers', 'entity:orders', 'entity:products', 'entity:returns']);
  assert.ok(ids.includes('physical:sales.orders_raw.discount'));
  assert.ok(whole.response.edges.every((e) => e.kind !== 'contains'));
  const customers = whole.response.nodes[0];
  assert.equal(customers.kind, 'entity');
  // File 0 and start 0 are defaults, so not written; the location itself is.
  assert.ok(customers.location);
  assert.equal(customers.location.start, undefined);
  assert.equal(whole.response.files[customers.location.file ?? 0], 'customers.smdl');

  const upstream = await call(lineage, 'GetLineage', {
    layer_reference, selector_lineage: { selectors: ['orders.net'], direction: 1 },
  });
  assert.equal(upstream.error, null);
  assert.deepEqual(upstream.response.roots, ['field:orders.net']);
  assert.equal(upstream.response.direction, 1);
  assert.deepEqual(upstream.response.edges.map((e) => `${e.source_id} <- ${e.target_id} ${e.kind}`), [
    'field:orders.amount <- field:orders.net field_dependency',
    'physical:sales.orders_raw.amount <- field:orders.amount physical_read',
    'physical:sales.orders_raw.discount <- field:orders.net physical_read',
  ]);
  assert.deepEqual(upstream.response.files, ['orders.smdl']);
});

test('GetLineage refusals', async () => {
  const layer_reference = { project_fqn: 'shop', layer_name: 'main' };
  const cases = [
    [bearer(null), { layer_lineage: {} }, grpc.status.UNAUTHENTICATED, 'Missing or invalid authorization header'],
    [bearer('Bearer expired'), { layer_reference, layer_lineage: {} }, grpc.status.UNAUTHENTICATED, 'Invalid or expired token'],
    [bearer(), { layer_lineage: {} }, grpc.status.INVALID_ARGUMENT, 'Layer reference is required'],
    [bearer(), { layer_reference }, grpc.status.INVALID_ARGUMENT, 'Lineage scope is required'],
    [bearer(), { layer_reference, selector_lineage: { direction: 2 } }, grpc.status.INVALID_ARGUMENT, 'selector cannot be empty'],
    [bearer(), { layer_reference, selector_lineage: { selectors: ['physical:'] } }, grpc.status.INVALID_ARGUMENT,
      "expected physical selector in table.column or schema.table.column form, got ''"],
    [bearer(), { layer_reference, selector_lineage: { selectors: ['orders'], direction: 9 } }, grpc.status.INVALID_ARGUMENT,
      'Unknown lineage direction: 9'],
  ];
  for (const [metadata, request, code, details] of cases) {
    const { error } = await call(lineage, 'GetLineage', request, metadata);
    assert.equal(error?.code, code, details);
    assert.equal(error?.details, details);
  }
  const missing = await call(lineage, 'GetLineage', { layer_reference: { project_fqn: 'nowhere' }, layer_lineage: {} });
  assert.equal(missing.error?.code, grpc.status.INTERNAL);
});
