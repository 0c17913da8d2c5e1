// An MCP server on the official SDK that answers every request with plain
// JSON (no event stream) and hands out no session: one server and transport
// per POST. Listens on 127.0.0.1:$PORT.
//
// Tools: "add" {a, b}; "big" {bytes}, a text of that many "x".
import http from "node:http";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";

function server() {
  const mcp = new McpServer({ name: "json-fixture", version: "1" });
  mcp.registerTool("add", { description: "Adds two numbers", inputSchema: { a: z.number(), b: z.number() } },
    async ({ a, b }) => ({ content: [{ type: "text", text: String(a + b) }] }));
  mcp.registerTool("big", { inputSchema: { bytes: z.number() } },
    async ({ bytes }) => ({ content: [{ type: "text", text: "x".repeat(bytes) }] }));
  return mcp;
}

http.createServer(async (req, res) => {
  const parts = [];
  for await (const c of req) parts.push(c);
  const body = JSON.parse(Buffer.concat(parts).toString("utf8"));
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  await server().connect(transport);
  await transport.handleRequest(req, res, body);
}).listen(Number(process.env.PORT), "127.0.0.1");
