// Drives the loopback MCP test host with the official MCP TypeScript SDK client.
// Usage: node sdk-client-check.mjs <host executable>
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

function fail(message) {
  console.error(`FAIL: ${message}`);
  process.exitCode = 1;
  throw new Error(message);
}
function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) fail(`${what}: expected ${e}, got ${a}`);
}

async function startHost(executable, args) {
  const host = spawn(executable, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: host.stdout });
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('host did not start')), 20000);
    lines.on('line', (line) => {
      const match = /^READY url=(\S+) token=(\S+)$/.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve({ url: match[1], token: match[2] });
      }
    });
    host.on('exit', (code) => reject(new Error(`host exited with ${code}`)));
  });
  return { host, ...ready };
}

async function connect(url, token, errors) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  transport.onerror = (error) => errors.push(error);
  const client = new Client({ name: 'corvane-interop', version: '1.0.0' });
  client.onerror = (error) => errors.push(error);
  await client.connect(transport);
  return { client, transport };
}

async function checkSampleTools(url, token) {
  const errors = [];
  const { client, transport } = await connect(url, token, errors);
  expectEqual(transport.protocolVersion, '2025-06-18', 'negotiated protocol');
  expectEqual(client.getServerVersion(), { name: 'corvane-mcp', version: '1.0.0' }, 'server info');

  const { tools } = await client.listTools();
  expectEqual(tools.map((t) => t.name), ['echo', 'slow', 'slow_cancellations'], 'tool names in order');
  expectEqual(tools[0].inputSchema, { type: 'object', properties: { text: { type: 'string' } } }, 'echo schema');
  expectEqual(tools[0].description, 'Echoes its text.', 'echo description');

  const echoed = await client.callTool({ name: 'echo', arguments: { text: 'a/b ✓' } });
  expectEqual(echoed.content, [{ type: 'text', text: 'a/b ✓' }], 'echo result');
  expectEqual(echoed.isError, false, 'echo isError');

  try {
    await client.callTool({ name: 'nope', arguments: {} });
    fail('unknown tool was answered');
  } catch (error) {
    if (error.code !== -32602) fail(`unknown tool: expected -32602, got ${error.code} ${error.message}`);
  }

  await client.ping();

  // Cancelling a slow call sends notifications/cancelled; the tool's token is cancelled.
  const controller = new AbortController();
  const slow = client.callTool({ name: 'slow', arguments: {} }, undefined, { signal: controller.signal });
  await new Promise((resolve) => setTimeout(resolve, 200));
  controller.abort('stop');
  try {
    await slow;
    fail('aborted call resolved');
  } catch (error) {
    // expected: the SDK rejects an aborted request
  }
  let cancellations = '0';
  for (let i = 0; i < 50 && cancellations !== '1'; ++i) {
    const status = await client.callTool({ name: 'slow_cancellations', arguments: {} });
    cancellations = status.content[0].text;
    if (cancellations !== '1') await new Promise((resolve) => setTimeout(resolve, 100));
  }
  expectEqual(cancellations, '1', 'slow tool cancelled through its token');
  const after = await client.callTool({ name: 'echo', arguments: { text: 'again' } });
  expectEqual(after.content[0].text, 'again', 'call after a cancel');

  // DELETE and the GET stream both get 405, which the SDK accepts.
  await transport.terminateSession();
  await client.close();
  // The server still answers the cancelled call with -32800, which the SDK has stopped waiting
  // for and reports as an unknown id; anything else is a real transport error.
  const unexpected = errors.filter((e) => !/unknown message ID.*-32800/.test(e.message));
  if (unexpected.length > 0) fail(`transport errors: ${unexpected.map((e) => e.message).join('; ')}`);
}

async function checkAppTools(url, token) {
  const errors = [];
  const { client } = await connect(url, token, errors);
  const { tools } = await client.listTools();
  const schema = { type: 'object', properties: {}, additionalProperties: false };
  expectEqual(tools, [
    {
      name: 'corvane_status',
      description: 'Returns the Corvane app version, the number of active bots, and the relay connection state.',
      inputSchema: schema,
    },
    {
      name: 'corvane_list_bots',
      description: 'Lists the active bots by opaque index and kind. Names, endpoints, keys and key references are never included.',
      inputSchema: schema,
    },
  ], 'application tools');
  const status = await client.callTool({ name: 'corvane_status', arguments: { ignored: true } });
  const parsed = JSON.parse(status.content[0].text);
  expectEqual(Object.keys(parsed), ['app_version', 'bot_count', 'relay_state'], 'status keys');
  const bots = await client.callTool({ name: 'corvane_list_bots', arguments: {} });
  expectEqual(bots.content[0].text, '{"bots":[]}', 'bots');
  await client.close();
  if (errors.length > 0) fail(`transport errors: ${errors.map((e) => e.message).join('; ')}`);
}

const [executable, mode = 'sample'] = process.argv.slice(2);
const { host, url, token } = await startHost(executable, mode === 'app' ? ['--app'] : []);
try {
  if (mode === 'app') await checkAppTools(url, token);
  else await checkSampleTools(url, token);
  console.log('PASS');
} catch (error) {
  if (!process.exitCode) console.error(`FAIL: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  host.kill('SIGTERM');
}
