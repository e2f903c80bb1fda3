// Prints the page's table of bridge methods (`BridgeMethods` in src/bridge/methods.ts) as
// one line of JSON: each method with the parameters the page sends and the kind of each,
//   {"tracks.setSolo": {"trackId": "string", "soloed": "boolean"}, ...}
// Kinds are "string", "number", "boolean", "array" and "object". Parameters of a union of
// object types (two forms of one request) are those of every form.
// Run by app/tests/PageBridgeParameterTests.cpp, which checks each name against what the
// native dispatcher reads.
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const webui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const tableFile = path.join(webui, "src/bridge/methods.ts");

const config = ts.getParsedCommandLineOfConfigFile(path.join(webui, "tsconfig.json"), {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} });
const program = ts.createProgram([tableFile], config.options);
const checker = program.getTypeChecker();
const source = program.getSourceFile(tableFile);

const table = source.statements.find((s) => ts.isInterfaceDeclaration(s) && s.name.text === "BridgeMethods");
if (!table) throw new Error("no BridgeMethods interface in " + tableFile);

function kindOf(type) {
  const t = checker.getNonNullableType(type);
  if (t.flags & ts.TypeFlags.StringLike) return "string";
  if (t.flags & ts.TypeFlags.NumberLike) return "number";
  if (t.flags & ts.TypeFlags.BooleanLike) return "boolean";
  if (checker.isArrayType(t) || checker.isTupleType(t)) return "array";
  if (t.isUnion()) return kindOf(t.types[0]);
  return "object";
}

function parametersOf(paramsType) {
  const forms = paramsType.isUnion() ? paramsType.types : [paramsType];
  const names = {};
  for (const form of forms)
    for (const property of checker.getPropertiesOfType(form))
      names[property.name] ??= kindOf(checker.getTypeOfSymbolAtLocation(property, table));
  return names;
}

const methods = {};
for (const method of checker.getPropertiesOfType(checker.getTypeAtLocation(table.name))) {
  const entry = checker.getTypeOfSymbolAtLocation(method, table);
  const params = entry.getProperty("params");
  methods[method.name] = params ? parametersOf(checker.getTypeOfSymbolAtLocation(params, table)) : {};
}
process.stdout.write(JSON.stringify(methods) + "\n");
