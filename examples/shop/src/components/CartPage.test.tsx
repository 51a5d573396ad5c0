import { render } from "@testing-library/react";
import { CartPage } from "./CartPage";

test("shows the cart heading", () => {
  const { getByText } = render(<CartPage />);
  expect(getByText(/Your cart/)).toBeTruthy();
});
