// A small Arrow Flight SQL client written from the published protocol with
// @grpc/grpc-js and apache-arrow: the handshake with Basic credentials, a
// statement through GetFlightInfo, and the ticket's stream through DoGet
// turned back into an Arrow table. Used by flightsql_query.mjs and the load
// test (bench/load).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import grpc from '@grpc/grpc-js';
import protoLoader from '@grpc/proto-loader';
import protobuf from 'protobufjs';
import { tableFromIPC } from 'apache-arrow';

const here = path.dirname(fileURLToPath(import.meta.url));
const protoDir = path.resolve(here, '../../proto');
const wellKnown = path.dirname(fileURLToPath(import.meta.resolve('protobufjs/package.json')));

const pkg = protoLoader.loadSync(['Flight.proto'], {
  keepCase: true, longs: String, enums: String, defaults: true, oneofs: true, includeDirs: [protoDir],
});
export const FlightService = grpc.loadPackageDefinition(pkg).arrow.flight.protocol.FlightService;

const root = new protobuf.Root();
root.resolvePath = (origin, target) => {
  if (target in protobuf.common) return target;
  if (target.startsWith('google/protobuf/')) return path.join(wellKnown, target);
  return path.join(protoDir, target);
};
root.loadSync(['google/protobuf/any.proto', 'FlightSql.proto'], { keepCase: true });

function packCommand(name, fields) {
  const message = root.lookupType(name);
  return root.lookupType('google.protobuf.Any').encode({
    type_url: `type.googleapis.com/${name}`,
    value: message.encode(message.fromObject(fields)).finish(),
  }).finish();
}

export function metadataOf(pairs) {
  const metadata = new grpc.Metadata();
  for (const [name, value] of pairs) metadata.add(name, value);
  return metadata;
}

export function login(client, user, password, headers) {
  return new Promise((resolve, reject) => {
    const basic = Buffer.from(`${user}:${password}`).toString('base64');
    const call = client.Handshake(metadataOf([['authorization', `Basic ${basic}`], ...headers]));
    let token;
    call.on('data', (response) => { token = Buffer.from(response.payload).toString('utf8'); });
    call.on('error', reject);
    call.on('end', () => (token ? resolve(token) : reject(new Error('the handshake answered no token'))));
    call.write({ protocol_version: 0, payload: Buffer.alloc(0) });
    call.end();
  });
}

export function getFlightInfo(client, metadata, sql) {
  return new Promise((resolve, reject) => {
    const descriptor = { type: 'CMD', cmd: packCommand('arrow.flight.protocol.sql.CommandStatementQuery', { query: sql }) };
    client.GetFlightInfo(descriptor, metadata, (error, info) => (error ? reject(error) : resolve(info)));
  });
}

// FlightData messages back into one Arrow IPC stream.
export function doGet(client, metadata, ticket) {
  return new Promise((resolve, reject) => {
    const parts = [];
    const call = client.DoGet(ticket, metadata);
    call.on('data', (data) => {
      const header = Buffer.from(data.data_header ?? []);
      if (header.length === 0) return;
      const padded = (header.length + 7) & ~7;
      const prefix = Buffer.alloc(8);
      prefix.writeUInt32LE(0xffffffff, 0);
      prefix.writeInt32LE(padded, 4);
      parts.push(prefix, header, Buffer.alloc(padded - header.length), Buffer.from(data.data_body ?? []));
    });
    call.on('error', reject);
    call.on('end', () => {
      const end = Buffer.alloc(8);
      end.writeUInt32LE(0xffffffff, 0);
      parts.push(end);
      resolve(Buffer.concat(parts));
    });
  });
}

export function connect(address) {
  return new FlightService(address, grpc.credentials.createInsecure());
}

// Runs one statement; its result as one Arrow table per endpoint.
export async function query(client, metadata, sql) {
  const info = await getFlightInfo(client, metadata, sql);
  const tables = [];
  for (const endpoint of info.endpoint) tables.push(tableFromIPC(await doGet(client, metadata, endpoint.ticket)));
  return tables;
}
