// Checks request bodies against the request-body schemas of GitHub's
// published OpenAPI description.
//
// usage: node validate_openapi.js <description.json> <requests.json>
// requests.json holds [{"method": "POST", "path": "/repos/o/r/check-runs",
// "body": "<json text>"}, ...]. Prints one line per request and exits 1 when
// any body fails or names an operation the description does not have.
'use strict';

const fs = require('fs');
const Ajv = require('ajv');

const [descriptionPath, requestsPath] = process.argv.slice(2);
const description = JSON.parse(fs.readFileSync(descriptionPath, 'utf8'));
const requests = JSON.parse(fs.readFileSync(requestsPath, 'utf8'));

// OpenAPI 3.0 schemas are JSON Schema with a few extra keywords (nullable is
// understood by ajv; example, x-* and the like are ignored).
const ajv = new Ajv({ strict: false, allErrors: true, validateFormats: false });

function findOperation(method, path) {
  const candidates = [];
  for (const [template, item] of Object.entries(description.paths)) {
    const op = item[method.toLowerCase()];
    if (!op) continue;
    const pattern = '^' + template.replace(/[.*+?^$()|[\]\\]/g, '\\$&').replace(/\{[^}]+\}/g, '[^/]+') + '$';
    if (new RegExp(pattern).test(path)) candidates.push({ template, op, params: (template.match(/\{/g) || []).length });
  }
  candidates.sort((a, b) => a.params - b.params);
  return candidates[0];
}

let failed = false;
for (const request of requests) {
  const found = findOperation(request.method, request.path);
  if (!found) {
    console.log(`FAIL ${request.method} ${request.path}: no such operation`);
    failed = true;
    continue;
  }
  const content = found.op.requestBody && found.op.requestBody.content['application/json'];
  if (!content) {
    console.log(`FAIL ${request.method} ${found.template}: the operation takes no JSON body`);
    failed = true;
    continue;
  }
  const validate = ajv.compile(content.schema);
  if (validate(JSON.parse(request.body))) {
    console.log(`ok   ${request.method} ${found.template}`);
  } else {
    console.log(`FAIL ${request.method} ${found.template}: ${ajv.errorsText(validate.errors)}`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);
