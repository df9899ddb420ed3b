// Plain HTTP/1.1 to the service over one kept-alive connection pool: lighter than fetch for
// a request every half second, in CPU time and in garbage.
import http from "node:http";

const agent = new http.Agent({ keepAlive: true, maxSockets: 4 });

export type Reply = { status: number; body: string };

export function request(url: string, method: string, body?: string, timeoutMs?: number): Promise<Reply> {
  return new Promise((resolve, reject) => {
    const headers: Record<string, string> = {};
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      headers["Content-Length"] = String(Buffer.byteLength(body));
    }
    const req = http.request(url, { method, agent, headers }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (c: Buffer) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, body: Buffer.concat(chunks).toString("utf8") }));
      res.on("error", reject);
    });
    req.on("error", reject);
    if (timeoutMs) req.setTimeout(timeoutMs, () => req.destroy(new Error("timed out")));
    req.end(body);
  });
}
