// /api.html: /openapi.json written out for reading: each path and method
// with its parameters, body, answers and examples, and the schemas.
const $ = (id) => document.getElementById(id);

function element(tag, text, className) {
  const made = document.createElement(tag);
  if (text !== undefined) made.append(...richText(String(text)));
  if (className) made.className = className;
  return made;
}

// Text with `code` spans, as the descriptions write them.
function richText(text) {
  return text.split(/(`[^`]+`)/).filter((part) => part !== '').map((part) => {
    if (!/^`[^`]+`$/.test(part)) return document.createTextNode(part);
    const code = document.createElement('code');
    code.textContent = part.slice(1, -1);
    return code;
  });
}

// The object a "$ref" names in `doc`, or `node` itself.
function resolve(doc, node) {
  let target = node;
  while (target && target.$ref) {
    target = target.$ref.replace(/^#\//, '').split('/').reduce((at, step) => (at ? at[step] : undefined), doc);
  }
  return target || {};
}

const refName = (ref) => ref.split('/').pop();

// A schema in a few words: "string", "System", "number[]", "\"a\" | \"b\"".
function typeOf(schema) {
  if (!schema) return '';
  if (schema.$ref) return refName(schema.$ref);
  if (schema.enum) return schema.enum.map((v) => JSON.stringify(v)).join(' | ');
  const union = schema.oneOf || schema.anyOf;
  if (union) return union.map(typeOf).join(' | ');
  if (schema.type === 'array') return `${typeOf(schema.items)}[]`;
  return [schema.type, schema.format].filter(Boolean).join(', ');
}

function table(headings, rows) {
  const wrap = element('div', undefined, 'table-wrap');
  const made = document.createElement('table');
  const head = made.createTHead().insertRow();
  headings.forEach((h) => head.appendChild(element('th', h)));
  const body = made.createTBody();
  rows.forEach((cells) => {
    const row = body.insertRow();
    cells.forEach((c) => row.appendChild(element('td', c)));
  });
  wrap.appendChild(made);
  return wrap;
}

function example(content) {
  const value = content.example !== undefined ? content.example : undefined;
  if (value === undefined) return null;
  return element('pre', typeof value === 'string' ? value : JSON.stringify(value, null, 2), 'api-example');
}

function parametersOf(doc, operation, section) {
  const parameters = (operation.parameters || []).map((p) => resolve(doc, p));
  if (!parameters.length) return;
  section.appendChild(element('h3', 'Parameters'));
  section.appendChild(table(['Name', 'In', 'Required', 'Type', 'Description'], parameters.map((p) => [
    p.name, p.in, p.required ? 'yes' : 'no', typeOf(p.schema), p.description || '',
  ])));
}

function bodyOf(doc, operation, section) {
  if (!operation.requestBody) return;
  const body = resolve(doc, operation.requestBody);
  section.appendChild(element('h3', 'Request body'));
  if (body.description) section.appendChild(element('p', body.description));
  section.appendChild(table(['Type', 'Schema'], Object.entries(body.content || {}).map(([type, c]) => [type, typeOf(c.schema)])));
}

function responsesOf(doc, operation, section) {
  section.appendChild(element('h3', 'Responses'));
  const entries = Object.entries(operation.responses || {}).map(([status, r]) => [status, resolve(doc, r)]);
  section.appendChild(table(['Status', 'Description', 'Types'], entries.map(([status, r]) => [
    status, r.description || '', Object.entries(r.content || {}).map(([type, c]) => `${type} ${typeOf(c.schema)}`.trim()).join('; '),
  ])));
  const ok = entries.find(([status]) => status.startsWith('2'));
  const shown = ok && Object.values(ok[1].content || {}).map(example).find(Boolean);
  if (shown) section.append(element('h3', `Example (${ok[0]})`), shown);
}

function operationCard(doc, path, method, operation) {
  const section = element('section', undefined, 'card api-operation');
  section.id = operation.operationId || `${method}-${path}`;
  const title = element('h2');
  title.append(element('span', method.toUpperCase(), `api-method ${method}`), ' ', element('code', path));
  section.appendChild(title);
  if (operation.summary) section.appendChild(element('p', operation.summary, 'api-summary'));
  if (operation.description) section.appendChild(element('p', operation.description));
  if (operation.security && operation.security.length) section.appendChild(element('p', 'With --token-file: Authorization: Bearer TOKEN.', 'note'));
  parametersOf(doc, operation, section);
  bodyOf(doc, operation, section);
  responsesOf(doc, operation, section);
  return section;
}

function schemaEntries(doc) {
  const list = $('api-schemas');
  Object.entries((doc.components || {}).schemas || {}).forEach(([name, schema]) => {
    const term = element('dt', name);
    term.id = `schema-${name}`;
    const properties = Object.entries(schema.properties || {}).map(([p, s]) => `${p}: ${typeOf(s)}`).join(', ');
    list.append(term, element('dd', [schema.description, properties || typeOf(schema)].filter(Boolean).join(' — ')));
  });
}

async function start() {
  try {
    const response = await fetch('/openapi.json');
    if (!response.ok) throw new Error(`/openapi.json: ${response.status}`);
    const doc = await response.json();
    $('api-title').textContent = `${doc.info.title} ${doc.info.version}`;
    $('api-description').append(...String(doc.info.description || '').split(/\n\n+/).map((p) => element('p', p)));
    Object.entries(doc.paths).forEach(([path, item]) => {
      Object.entries(item).filter(([method]) => ['get', 'post', 'put', 'delete', 'patch'].includes(method)).forEach(([method, operation]) => {
        const card = operationCard(doc, path, method, operation);
        $('api-operations').appendChild(card);
        const entry = element('li');
        const link = element('a');
        link.href = `#${card.id}`;
        link.append(element('span', method.toUpperCase(), `api-method ${method}`), ' ', element('code', path), ` ${operation.summary || ''}`);
        entry.appendChild(link);
        $('api-paths').appendChild(entry);
      });
    });
    schemaEntries(doc);
  } catch (error) {
    $('api-error').textContent = String(error.message);
    $('api-error').hidden = false;
  }
  document.body.dataset.ready = 'true';
}

start();
