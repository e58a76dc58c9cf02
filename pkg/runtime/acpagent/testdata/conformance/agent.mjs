// An agent program on the official ACP SDK. The client's conformance test
// drives it; what it receives is also copied, line by line, to the file named
// by the first argument so the test can check every message against the
// protocol's schema.
//
// Prompt texts choose the behaviour:
//   "stream"      five agent_message_chunk updates, then end_turn
//   "permission"  asks for permission, reports the outcome in a chunk
//   "wait"        waits until the request is cancelled
//   "effort"      reports the session's reasoning effort in a chunk
import { appendFileSync } from "node:fs";
import { Readable, Writable, Transform } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";

const transcript = process.argv[2];

// Copies each received line to the transcript before the SDK reads it.
let pending = "";
const tee = new Transform({
  transform(chunk, _encoding, done) {
    pending += chunk.toString("utf8");
    let newline;
    while ((newline = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, newline);
      pending = pending.slice(newline + 1);
      if (transcript && line.trim() !== "") appendFileSync(transcript, line + "\n");
    }
    done(null, chunk);
  },
});

const chunk = (sessionId, text) => ({
  sessionId,
  update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text } },
});

// The session's one configuration option, as a bridge offers its effort.
let effort = "medium";
const configOptions = () => [
  {
    id: "reasoning_effort",
    name: "Reasoning effort",
    category: "thought_level",
    type: "select",
    currentValue: effort,
    options: ["low", "medium", "high", "xhigh"].map((value) => ({ value, name: value })),
  },
];

const app = acp
  .agent({ name: "kavenor-conformance" })
  .onRequest(acp.methods.agent.initialize, () => ({
    protocolVersion: acp.PROTOCOL_VERSION,
    agentCapabilities: { loadSession: false },
    agentInfo: { name: "conformance", version: "1.0.0" },
    authMethods: [],
  }))
  .onRequest(acp.methods.agent.session.new, () => ({ sessionId: "conformance-session", configOptions: configOptions() }))
  .onRequest(acp.methods.agent.session.setConfigOption, ({ params }) => {
    if (params.configId !== "reasoning_effort") throw acp.RequestError.invalidParams({ configId: params.configId });
    effort = params.value;
    return { configOptions: configOptions() };
  })
  .onRequest(acp.methods.agent.session.prompt, async ({ params, client, signal }) => {
    const text = params.prompt.map((block) => block.text ?? "").join("");
    const sessionId = params.sessionId;
    if (text === "stream") {
      for (let i = 0; i < 5; i++) await client.notify(acp.methods.client.session.update, chunk(sessionId, `part${i}`));
      return { stopReason: "end_turn" };
    }
    if (text === "permission") {
      const answer = await client.request(acp.methods.client.session.requestPermission, {
        sessionId,
        toolCall: { toolCallId: "call-1", title: "write a file" },
        options: [
          { optionId: "allow", name: "Allow", kind: "allow_once" },
          { optionId: "deny", name: "Deny", kind: "reject_once" },
        ],
      });
      await client.notify(acp.methods.client.session.update, chunk(sessionId, JSON.stringify(answer.outcome)));
      return { stopReason: "end_turn" };
    }
    if (text === "effort") {
      await client.notify(acp.methods.client.session.update, chunk(sessionId, effort));
      return { stopReason: "end_turn" };
    }
    if (text === "wait") {
      await new Promise((resolve) => signal.addEventListener("abort", resolve, { once: true }));
      process.stderr.write("conformance: prompt cancelled\n");
      return { stopReason: "cancelled" };
    }
    return { stopReason: "refusal" };
  });

const stream = acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin.pipe(tee)));
const connection = app.connect(stream);
await connection.closed;
