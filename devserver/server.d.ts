// Types of the development backend, for tests written in TypeScript.
import type { Server } from "node:http";

export const DEMO_EMAIL: string;
export const DEMO_PASSWORD: string;

export interface DevServerOptions {
  manifestVersion?: string;
  chunkDelayMs?: number;
  audioReportEvery?: number;
}

export interface DevServer {
  server: Server;
  tokens: Map<string, string>;
  interviews: Map<string, Record<string, unknown>>;
  feedback: Record<string, unknown>[];
  listen(port?: number): Promise<number>;
  close(): Promise<void>;
}

export function createDevServer(options?: DevServerOptions): DevServer;
export function extractText(filename: string, data: Buffer): Promise<string | null>;
