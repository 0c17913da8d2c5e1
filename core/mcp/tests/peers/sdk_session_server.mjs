// An MCP server on the official SDK that keeps sessions, as a streamable HTTP
// server does: "initialize" without a session id opens one (its id in the
// Mcp-Session-Id header), every later request names it, and a request naming
// a session this process does not hold is answered 404. Sessions live in
// memory only, so a restart loses them all. Listens on 127.0.0.1:$PORT.
//
// Tools: "add" {a, b}.
import http from "node:http";
import { randomUUID } from "node:crypto";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { isInitializeRequest } from "@modelcontextprotocol/sdk/types.js";
import { z } from "zod";

const sessions = new Map();

function server() {
  const mcp = new McpServer({ name: "session-fixture", version: "1" });
  mcp.registerTool("add", { description: "Adds two numbers", inputSchema: { a: z.number(), b: z.number() } },
    async ({ a, b }) => ({ content: [{ type: "text", text: String(a + b) }] }));
  return mcp;
}

function refuse(res, status, message) {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(JSON.stringify({ jsonrpc: "2.0", error: { code: -32000, message }, id: null }));
}

http.createServer(async (req, res) => {
  const parts = [];
  for await (const c of req) parts.push(c);
  const body = JSON.parse(Buffer.concat(parts).toString("utf8"));
  const id = req.headers["mcp-session-id"];
  if (id) {
    const transport = sessions.get(id);
    if (!transport) return refuse(res, 404, "Session not found");
    return transport.handleRequest(req, res, body);
  }
  if (!isInitializeRequest(body)) return refuse(res, 400, "Bad Request: no session id");
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    enableJsonResponse: true,
    onsessioninitialized: (sid) => sessions.set(sid, transport),
  });
  await server().connect(transport);
  await transport.handleRequest(req, res, body);
}).listen(Number(process.env.PORT), "127.0.0.1");
