-- The sample dataset of scripts/run: two tenants' customers, orders and
-- order items over a shared product list.
CREATE SCHEMA retail;

CREATE TABLE retail.products (
  id         integer PRIMARY KEY,
  name       text NOT NULL,
  category   text NOT NULL
);

CREATE TABLE retail.customers (
  id         integer PRIMARY KEY,
  tenant_id  text NOT NULL,
  name       text NOT NULL,
  country    text NOT NULL
);

CREATE TABLE retail.orders (
  id          integer PRIMARY KEY,
  tenant_id   text NOT NULL,
  customer_id integer NOT NULL REFERENCES retail.customers (id),
  ordered_at  date NOT NULL,
  status      text NOT NULL
);

CREATE TABLE retail.order_items (
  id          integer PRIMARY KEY,
  tenant_id   text NOT NULL,
  order_id    integer NOT NULL REFERENCES retail.orders (id),
  product_id  integer NOT NULL REFERENCES retail.products (id),
  quantity    integer NOT NULL,
  unit_price  numeric(10, 2) NOT NULL
);

INSERT INTO retail.products VALUES
  (1, 'Espresso machine', 'kitchen'),
  (2, 'Coffee grinder', 'kitchen'),
  (3, 'Desk lamp', 'office'),
  (4, 'Notebook', 'office');

INSERT INTO retail.customers VALUES
  (1, 'acme', 'Ada Lovelace', 'GB'),
  (2, 'acme', 'Grace Hopper', 'US'),
  (3, 'acme', 'Edsger Dijkstra', 'NL'),
  (4, 'globex', 'Alan Turing', 'GB'),
  (5, 'globex', 'Barbara Liskov', 'US');

INSERT INTO retail.orders VALUES
  (1, 'acme', 1, '2026-01-05', 'shipped'),
  (2, 'acme', 1, '2026-02-11', 'shipped'),
  (3, 'acme', 2, '2026-02-20', 'open'),
  (4, 'acme', 3, '2026-03-02', 'shipped'),
  (5, 'globex', 4, '2026-01-15', 'shipped'),
  (6, 'globex', 5, '2026-03-09', 'open');

INSERT INTO retail.order_items VALUES
  (1, 'acme', 1, 1, 1, 399.00),
  (2, 'acme', 1, 4, 3, 4.50),
  (3, 'acme', 2, 2, 1, 89.00),
  (4, 'acme', 3, 3, 2, 35.00),
  (5, 'acme', 4, 4, 10, 4.50),
  (6, 'acme', 4, 1, 1, 399.00),
  (7, 'globex', 5, 2, 2, 89.00),
  (8, 'globex', 6, 3, 1, 35.00);
