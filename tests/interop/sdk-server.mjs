// An official-SDK MCP server offering "run_subtask" on 127.0.0.1 for the client checks.
// Usage: node sdk-server.mjs json|sse|stateless
// Prints: READY url=http://127.0.0.1:<port>/mcp
// run_subtask echoes its prompt; the prompt "wait" waits until the call is aborted. The tool
// "abort_count" reports how many calls were aborted.
import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { z } from 'zod';

const mode = process.argv[2] ?? 'sse';
let aborted = 0;

function makeServer() {
  const server = new McpServer({ name: 'sdk-interop', version: '1.0.0' });
  server.registerTool('run_subtask', { description: 'Runs a subtask.', inputSchema: { prompt: z.string() } },
    async ({ prompt }, extra) => {
      if (prompt === 'wait') {
        await new Promise((resolve) => {
          if (extra.signal.aborted) return resolve();
          extra.signal.addEventListener('abort', () => resolve(), { once: true });
        });
        aborted += 1;
        throw new Error('aborted');
      }
      return { content: [{ type: 'text', text: `done: ${prompt}` }] };
    });
  server.registerTool('abort_count', { description: 'Aborted calls.', inputSchema: {} },
    async () => ({ content: [{ type: 'text', text: String(aborted) }] }));
  return server;
}

let shared;
if (mode !== 'stateless') {
  shared = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    enableJsonResponse: mode === 'json',
  });
  await makeServer().connect(shared);
}

const http = createServer(async (req, res) => {
  if (mode === 'stateless') {
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: false });
    const server = makeServer();
    res.on('close', () => { transport.close(); server.close(); });
    await server.connect(transport);
    await transport.handleRequest(req, res);
    return;
  }
  await shared.handleRequest(req, res);
});
http.listen(0, '127.0.0.1', () => {
  console.log(`READY url=http://127.0.0.1:${http.address().port}/mcp`);
});
