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
import { Type, DateUnit } from 'apache-arrow';
import { renderRow } from './arrow_render.mjs';
import { connect, login, metadataOf, query } from './flightsql_client.mjs';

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
  const client = connect(options.address);
  try {
    const token = await login(client, options.user, options.password, options.headers);
    const metadata = metadataOf([['authorization', `Bearer ${token}`], ...options.headers]);
    const lines = [];
    let header;
    for (const table of await query(client, metadata, options.sql)) {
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
