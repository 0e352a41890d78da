// A short label for the wrapped element, shown 200 ms after the pointer enters it or the
// keyboard focuses it: above the element when there is room (its top more than 36 px down
// the window), else below, in a layer over everything that ignores the pointer.
import {
  cloneElement,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ReactElement,
} from "react";
import { createPortal } from "react-dom";
import { cx } from "./cx";

export const kTooltipDelayMs = 200;
const kRoomAbove = 36;
const kGap = 6;
const kWindowMargin = 4;

interface Placement {
  centre: number;
  edge: number;
  above: boolean;
}

export function Tooltip({
  label,
  children,
  className,
}: {
  label: string;
  children: ReactElement<{ "aria-describedby"?: string }>;
  className?: string;
}) {
  const id = useId();
  const wrapper = useRef<HTMLSpanElement>(null);
  const tip = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [placement, setPlacement] = useState<Placement | null>(null);

  const show = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      const box = wrapper.current?.getBoundingClientRect();
      if (!box) return;
      const above = box.top > kRoomAbove;
      setPlacement({ centre: box.left + box.width / 2, edge: above ? box.top - kGap : box.bottom + kGap, above });
    }, kTooltipDelayMs);
  };
  const hide = () => {
    clearTimeout(timer.current);
    setPlacement(null);
  };
  useEffect(() => () => clearTimeout(timer.current), []);

  // Centred on the element, but never hanging out of the window.
  useLayoutEffect(() => {
    const element = tip.current;
    if (!element || !placement) return;
    const width = element.offsetWidth;
    const left = Math.min(Math.max(placement.centre - width / 2, kWindowMargin), window.innerWidth - width - kWindowMargin);
    element.style.left = `${Math.max(left, kWindowMargin)}px`;
    element.style.top = `${placement.above ? placement.edge - element.offsetHeight : placement.edge}px`;
  }, [placement]);

  const describedBy = [children.props["aria-describedby"], placement ? id : undefined].filter(Boolean).join(" ");
  return (
    <span
      ref={wrapper}
      className={cx("inline-flex", className)}
      onMouseEnter={show}
      onMouseLeave={hide}
      onFocus={show}
      onBlur={hide}
    >
      {cloneElement(children, { "aria-describedby": describedBy || undefined })}
      {placement &&
        createPortal(
          <div
            ref={tip}
            id={id}
            role="tooltip"
            data-side={placement.above ? "top" : "bottom"}
            className="pointer-events-none fixed z-[100] max-w-xs rounded-md bg-foreground px-2 py-1 text-[11px] leading-snug font-medium text-background shadow-md"
            style={{ left: placement.centre, top: placement.edge }}
          >
            {label}
          </div>,
          document.body,
        )}
    </span>
  );
}
