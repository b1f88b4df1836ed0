#!/usr/bin/env node
// Runs one statement on a Flight SQL server and prints the result as
// tab-separated lines (a header line, then one line per row): a small
// command-line client written from the published Flight SQL protocol with
// @grpc/grpc-js and apache-arrow, used by scripts/run.
//
//   node tests/peers/flightsql_query.mjs --address 127.0.0.1:50051 \
//     --user NAME --password PW [--header name=value ...] "SELECT ..."
//
// Logs in with the handshake (Basic credentials), sends the statement with
// GetFlightInfo and reads the ticket's stream with DoGet.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import grpc from '@grpc/grpc-js';
import protoLoader from '@grpc/proto-loader';
import protobuf from 'protobufjs';
import { tableFromIPC, Type, DateUnit } from 'apache-arrow';
import { renderRow } from './arrow_render.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const protoDir = path.resolve(here, '../../proto');
const wellKnown = path.dirname(fileURLToPath(import.meta.resolve('protobufjs/package.json')));

function usage(message) {
  if (message) console.error(`flightsql_query: ${message}`);
  console.error('usage: flightsql_query.mjs --address HOST:PORT --user NAME --password PW [--header name=value ...] SQL');
  process.exit(2);
}

function parseArguments(argv) {
  const options = { headers: [] };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    const value = () => (i + 1 < argv.length ? argv[++i] : usage(`${arg} needs a value`));
    if (arg === '--address') options.address = value();
    else if (arg === '--user') options.user = value();
    else if (arg === '--password') options.password = value();
    else if (arg === '--header') {
      const text = value();
      const eq = text.indexOf('=');
      if (eq <= 0) usage(`--header wants name=value, not '${text}'`);
      options.headers.push([text.slice(0, eq), text.slice(eq + 1)]);
    } else if (arg.startsWith('--')) usage(`unknown option ${arg}`);
    else if (options.sql === undefined) options.sql = arg;
    else usage('one statement only');
  }
  if (!options.address || !options.user || options.password === undefined || !options.sql) usage();
  return options;
}

const pkg = protoLoader.loadSync(['Flight.proto'], {
  keepCase: true, longs: String, enums: String, defaults: true, oneofs: true, includeDirs: [protoDir],
});
const FlightService = grpc.loadPackageDefinition(pkg).arrow.flight.protocol.FlightService;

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

function metadataOf(pairs) {
  const metadata = new grpc.Metadata();
  for (const [name, value] of pairs) metadata.add(name, value);
  return metadata;
}

function login(client, user, password, headers) {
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

function getFlightInfo(client, metadata, sql) {
  return new Promise((resolve, reject) => {
    const descriptor = { type: 'CMD', cmd: packCommand('arrow.flight.protocol.sql.CommandStatementQuery', { query: sql }) };
    client.GetFlightInfo(descriptor, metadata, (error, info) => (error ? reject(error) : resolve(info)));
  });
}

// FlightData messages back into one Arrow IPC stream.
function doGet(client, metadata, ticket) {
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

function cellText(field, data, row) {
  const value = renderRow(data, row);
  if (value === null) return 'NULL';
  const type = field.type;
  if (type.typeId === Type.Decimal && type.scale > 0) {
    const negative = value.startsWith('-');
    const digits = (negative ? value.slice(1) : value).padStart(type.scale + 1, '0');
    return `${negative ? '-' : ''}${digits.slice(0, -type.scale)}.${digits.slice(-type.scale)}`;
  }
  if (type.typeId === Type.Date && type.unit === DateUnit.DAY) {
    return new Date(Number(value) * 86400000).toISOString().slice(0, 10);
  }
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const client = new FlightService(options.address, grpc.credentials.createInsecure());
  try {
    const token = await login(client, options.user, options.password, options.headers);
    const metadata = metadataOf([['authorization', `Bearer ${token}`], ...options.headers]);
    const info = await getFlightInfo(client, metadata, options.sql);
    const lines = [];
    let header;
    for (const endpoint of info.endpoint) {
      const table = tableFromIPC(await doGet(client, metadata, endpoint.ticket));
      header ??= table.schema.fields.map((f) => f.name).join('\t');
      for (const batch of table.batches) {
        for (let row = 0; row < batch.numRows; ++row) {
          lines.push(batch.schema.fields.map((f, c) => cellText(f, batch.data.children[c], row)).join('\t'));
        }
      }
    }
    console.log([header ?? '', ...lines].join('\n'));
  } catch (error) {
    console.error(`flightsql_query: ${error.code !== undefined ? `status ${error.code}: ` : ''}${error.details || error.message}`);
    process.exitCode = 1;
  } finally {
    client.close();
  }
}

await main();
