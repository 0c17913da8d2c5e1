// The TypeScript SDK's client doing what bench/mcp.cpp does with ours, for
// the ratios. Prints the mean seconds of one operation.
//
//   node mcp_sdk_client.mjs stdio OP COUNT PROGRAM ARGS...
//   node mcp_sdk_client.mjs http  OP COUNT URL...
//
// OP: call (one echo), inflight (100 echoes at once), big (one 4 MiB echo),
//     start (connect, initialise and list the tools), list (listTools on every URL at once),
//     chunked (the tool "big" of bench/mcp_chunked_server.mjs: 4 MiB in 4 KiB chunks)
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [kind, op, countText, ...target] = process.argv.slice(2);
const count = Number(countText);

function transport(url) {
  if (kind === "stdio") return new StdioClientTransport({ command: target[0], args: target.slice(1), stderr: "ignore" });
  return new StreamableHTTPClientTransport(new URL(url ?? target[0]));
}

async function connect(url) {
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(transport(url));
  return client;
}

const big = "x".repeat(4 << 20);
const echo = (client, message) => client.callTool({ name: "echo", arguments: { message } }, undefined, { timeout: 600000 });

async function once(clients) {
  const [client] = clients;
  switch (op) {
    case "call":
      return echo(client, "hello");
    case "inflight":
      return Promise.all(Array.from({ length: 100 }, (_, i) => echo(client, "m" + i)));
    case "big":
      return echo(client, big);
    case "chunked":
      return client.callTool({ name: "big", arguments: { bytes: 4 << 20, chunk: 4096 } }, undefined, { timeout: 600000 });
    case "list":
      return Promise.all(clients.map((c) => c.listTools()));
    case "start": {
      const c = await connect();
      await c.listTools();
      await c.close();
      return;
    }
  }
  throw new Error("unknown op " + op);
}

const clients = op === "start" ? [] : await Promise.all((kind === "http" ? target : [undefined]).map((u) => connect(u)));
await once(clients);  // warm-up
const begin = process.hrtime.bigint();
for (let i = 0; i < count; i++) await once(clients);
const seconds = Number(process.hrtime.bigint() - begin) / 1e9 / count;
for (const c of clients) await c.close();
console.log(seconds);
