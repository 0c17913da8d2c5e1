// A small MCP server over HTTP whose tool "big" answers a multi-MiB text as
// an event stream in small chunks, for the exchange benchmarks. No session.
// Listens on 127.0.0.1:$PORT, path /mcp.
//
// Tools: "big" {bytes, chunk}: a text of `bytes` "x", sent in pieces of `chunk` bytes.
import http from "node:http";

const tools = [{ name: "big", inputSchema: { type: "object" } }];

function result(id, value) {
  return JSON.stringify({ jsonrpc: "2.0", id, result: value });
}

http.createServer(async (req, res) => {
  const parts = [];
  for await (const c of req) parts.push(c);
  // No event stream of its own (a client's GET) and no session to end (DELETE):
  // the answer a client takes as "not offered".
  if (req.method !== "POST") {
    res.writeHead(405, { Allow: "POST" }).end();
    return;
  }
  let msg;
  try {
    msg = JSON.parse(Buffer.concat(parts).toString("utf8"));
  } catch {
    res.writeHead(400, { "Content-Type": "application/json" })
      .end(JSON.stringify({ jsonrpc: "2.0", id: null, error: { code: -32700, message: "parse error" } }));
    return;
  }
  if (msg.id === undefined) {
    res.writeHead(202).end();
    return;
  }
  let answer;
  if (msg.method === "initialize") {
    answer = result(msg.id, { protocolVersion: "2025-06-18", capabilities: { tools: {} }, serverInfo: { name: "chunked", version: "1" } });
  } else if (msg.method === "tools/list") {
    answer = result(msg.id, { tools });
  } else if (msg.method === "tools/call") {
    const { bytes = 4 << 20, chunk = 4096 } = msg.params.arguments ?? {};
    const text = "data: " + result(msg.id, { content: [{ type: "text", text: "x".repeat(bytes) }] }) + "\n\n";
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    for (let at = 0; at < text.length; at += chunk) {
      if (!res.write(text.slice(at, at + chunk))) await new Promise((r) => res.once("drain", r));
    }
    res.end();
    return;
  } else {
    answer = JSON.stringify({ jsonrpc: "2.0", id: msg.id, error: { code: -32601, message: "no method" } });
  }
  res.writeHead(200, { "Content-Type": "application/json" }).end(answer);
}).listen(Number(process.env.PORT), "127.0.0.1");
