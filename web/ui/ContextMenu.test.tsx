import { afterEach, describe, expect, it, vi } from "vitest";
import { ContextMenu, placeMenu, type ContextMenuItem } from "./ContextMenu";
import { buttonByText, cleanup, fire, key, mouse, render } from "./testing/render";

afterEach(cleanup);

function setup() {
  const order: string[] = [];
  const items: ContextMenuItem[] = [
    { label: "Rename", onSelect: vi.fn(() => order.push("Rename")) },
    { label: "Delete", onSelect: vi.fn(() => order.push("Delete")), danger: true },
  ];
  const onClose = vi.fn(() => order.push("close"));
  const r = render(<ContextMenu x={1270} y={790} items={items} onClose={onClose} />);
  return { r, items, onClose, order, menu: r.container.querySelector<HTMLElement>('[role="menu"]')! };
}

describe("ContextMenu", () => {
  it("sits exactly at the given point and lists the items in order, danger ones in red", () => {
    const { menu } = setup();
    expect(menu.style.left).toBe("1270px");
    expect(menu.style.top).toBe("790px");
    const entries = [...menu.querySelectorAll("button")];
    expect(entries.map((b) => b.textContent)).toEqual(["Rename", "Delete"]);
    expect(entries[0].className).not.toMatch(/text-red/);
    expect(entries[1].className).toMatch(/text-red-600/);
  });

  it("a click runs the item, then asks to close, without waiting for the action", () => {
    const { r, order, items } = setup();
    let settle!: () => void;
    (items[0].onSelect as ReturnType<typeof vi.fn>).mockImplementation(() => {
      order.push("Rename");
      return new Promise<void>((res) => (settle = res));
    });
    fire(buttonByText(r.container, "Rename"), mouse("click"));
    expect(order).toEqual(["Rename", "close"]);
    settle();
  });

  it("closes on Escape anywhere and on a press outside, not on a press inside", () => {
    const { menu, onClose } = setup();
    fire(menu.querySelector("button")!, mouse("mousedown"));
    expect(onClose).not.toHaveBeenCalled();
    fire(document.body, mouse("mousedown", { button: 2 }));
    expect(onClose).toHaveBeenCalledTimes(1);
    const outside = document.createElement("input");
    document.body.appendChild(outside);
    fire(outside, key("Escape"));
    expect(onClose).toHaveBeenCalledTimes(2);
    outside.remove();
  });

  it("stops listening once it is gone", () => {
    const { r, onClose } = setup();
    r.unmount();
    fire(document.body, mouse("mousedown"));
    fire(document.body, key("Escape"));
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe("placeMenu keeps the whole menu inside the window", () => {
  const view = { width: 800, height: 500 };
  const size = { width: 160, height: 120 };
  it.each([
    ["room below and right: at the click", 100, 100, { left: 100, top: 100 }],
    ["near the right edge: flipped left of the click", 750, 100, { left: 590, top: 100 }],
    ["near the bottom edge: flipped above the click", 100, 450, { left: 100, top: 330 }],
    ["bottom-right corner: flipped both ways", 799, 499, { left: 639, top: 379 }],
  ])("%s", (_, x, y, want) => {
    expect(placeMenu(x, y, size, view)).toEqual(want);
  });

  it("shifts a menu taller than the room on either side of the click to the window's edge", () => {
    const place = placeMenu(10, 60, { width: 160, height: 450 }, view);
    expect(place.top).toBe(500 - 4 - 450);
    expect(place.top + 450).toBeLessThanOrEqual(500);
  });
});
