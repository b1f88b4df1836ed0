// Talks to the real quayside_server with independent gRPC implementations:
// the health client built from the npm package grpc-health-check's service
// definition, and @grpc/grpc-js with our metadata proto loaded by
// @grpc/proto-loader. Health answers SERVING, a Watch sees NOT_SERVING after
// SIGTERM and is then ended by the drain, and the process exits 0.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import grpc from '@grpc/grpc-js';
import protoLoader from '@grpc/proto-loader';
import { service as healthService } from 'grpc-health-check';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.QUAYSIDE_BUILD_DIR;
const serverBinary = path.join(buildDir ?? '', 'src/bin/quayside_server');

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function startServer() {
  assert.ok(buildDir, 'QUAYSIDE_BUILD_DIR must name the build directory');
  const port = await freePort();
  // Health and the token check need no keel server answer up front.
  const child = spawn(serverBinary, ['--keel-server-address', 'http://127.0.0.1:9', '--host', '127.0.0.1',
    '--port', String(port)], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return { port, child, exited, stderr: () => stderr };
}

const HealthClient = grpc.makeGenericClientConstructor(healthService, 'Health');

function check(client, service) {
  return new Promise((resolve) => {
    client.check({ service }, { deadline: Date.now() + 5000 }, (error, response) => resolve({ error, response }));
  });
}

async function waitUntilServing(client) {
  for (let i = 0; i < 600; ++i) {
    const { response } = await check(client, '');
    if (response?.status === 'SERVING') return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the server did not start');
}

test('health over grpc-health-check: Check, Watch, SIGTERM and the drain', async () => {
  const server = await startServer();
  const client = new HealthClient(`127.0.0.1:${server.port}`, grpc.credentials.createInsecure());
  try {
    await waitUntilServing(client);
    const other = await check(client, 'arrow.flight.protocol.FlightService');
    assert.equal(other.error?.code, grpc.status.NOT_FOUND);
    assert.equal(other.error?.details, 'service not registered');

    const seen = [];
    const watch = client.watch({ service: '' });
    const ended = new Promise((resolve) => watch.on('error', resolve).on('end', () => resolve(null)));
    watch.on('data', (response) => {
      seen.push(response.status);
      if (response.status === 'SERVING') server.child.kill('SIGTERM');
    });
    const watchError = await ended;
    assert.deepEqual(seen, ['SERVING', 'NOT_SERVING']);
    assert.equal(watchError?.code, grpc.status.UNAVAILABLE);
    assert.equal(await server.exited, 0, server.stderr());
    assert.match(server.stderr(), /SIGTERM received, shutting down\n/);
  } finally {
    client.close();
    server.child.kill('SIGKILL');
  }
});

test('the metadata service over @grpc/grpc-js asks for credentials first', async () => {
  const pkg = protoLoader.loadSync('metadata_service.proto', {
    keepCase: true, longs: String, enums: String, defaults: false, oneofs: true,
    includeDirs: [path.resolve(here, '../../proto')],
  });
  const { MetadataService } = grpc.loadPackageDefinition(pkg).com.quorvane.semanticlayer.metadata;
  const server = await startServer();
  const health = new HealthClient(`127.0.0.1:${server.port}`, grpc.credentials.createInsecure());
  const client = new MetadataService(`127.0.0.1:${server.port}`, grpc.credentials.createInsecure());
  try {
    await waitUntilServing(health);
    const call = (metadata) => new Promise((resolve) => {
      client.GetMetadata({ layer_reference: { project_fqn: 'sample', layer_name: 'retail' } }, metadata,
        (error, response) => resolve({ error, response }));
    });
    let { error } = await call(new grpc.Metadata());
    assert.equal(error?.code, grpc.status.UNAUTHENTICATED);
    assert.equal(error?.details, 'Missing or invalid authorization header');

    const bearer = new grpc.Metadata();
    bearer.add('authorization', 'Bearer nobody');
    ({ error } = await call(bearer));  // the keel server cannot be reached: not valid
    assert.equal(error?.code, grpc.status.UNAUTHENTICATED);
    assert.equal(error?.details, 'Invalid or expired token');
  } finally {
    client.close();
    health.close();
    server.child.kill('SIGTERM');
    assert.equal(await server.exited, 0);
  }
});
