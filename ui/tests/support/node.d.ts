// The one Node API the tests use (reading a native header), typed without @types/node.
declare module "node:fs" {
  export function readFileSync(path: string, encoding: "utf8"): string;
}
