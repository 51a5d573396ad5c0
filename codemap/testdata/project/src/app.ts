/** Web entry for the demo shop. */
import { serve } from './api/server'
import React from 'react'

export function startApp(port: number) {
  serve(port)
}

export const useSession = () => {
  return fetch("/api/users/list")
}
